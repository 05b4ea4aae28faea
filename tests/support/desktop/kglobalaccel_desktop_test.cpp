// The real kglobalaccel fixture: a registered shortcut, pressed on its X
// server, reaches the component that registered it; and setShortcut answers
// as the fake kglobalaccel's rules say.
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/desktop_session.h"
#include "support/kglobalaccel_rules.h"
#include "support/main_loop.h"
#include "support/real_kglobalaccel.h"

namespace vindara::testing {
namespace {

GVariantPtr call_kglobalaccel(DesktopSession& session, const char* path, const char* interface,
                              const char* method, GVariant* arguments, const char* reply_type) {
    GErrorHolder error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        session.connection(), "org.kde.kglobalaccel", path, interface, method, arguments,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    EXPECT_TRUE(reply) << method << ": " << error.message();
    return reply;
}

TEST(RealKGlobalAccelTest, APressedShortcutReachesItsComponent) {
    DesktopSession session;
    RealKGlobalAccel accel(session);

    const char* action[] = {"vindara-test", "capture-region", "Vindara test", "Capture region",
                            nullptr};
    call_kglobalaccel(session, "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                      g_variant_new("(^as)", action), "()");
    // Flags: SetPresent (2) and NoAutoloading (4), so this key and no saved one.
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", static_cast<gint32>(kQtControl | kQtAlt | 0x50));
    auto given = call_kglobalaccel(session, "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                                   g_variant_new("(^asaiu)", action, &keys, 6u), "(ai)");
    ASSERT_TRUE(given);
    auto component = call_kglobalaccel(session, "/kglobalaccel", "org.kde.KGlobalAccel",
                                       "getComponent", g_variant_new("(s)", "vindara-test"), "(o)");
    ASSERT_TRUE(component);
    const char* path = nullptr;
    g_variant_get(component.get(), "(&o)", &path);

    std::string pressed;
    const guint subscription = g_dbus_connection_signal_subscribe(
        session.connection(), "org.kde.kglobalaccel", "org.kde.kglobalaccel.Component",
        "globalShortcutPressed", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            const char* component_name = nullptr;
            const char* shortcut = nullptr;
            gint64 timestamp = 0;
            g_variant_get(parameters, "(&s&sx)", &component_name, &shortcut, &timestamp);
            *static_cast<std::string*>(data) = shortcut;
        },
        &pressed, nullptr);
    // The daemon grabs the key on its own time after setShortcut answers:
    // press again until the press is heard.
    for (int attempt = 0; attempt < 20 && pressed.empty(); ++attempt) {
        accel.press_combination({XK_Control_L, XK_Alt_L, XK_p});
        run_main_loop_until([&] { return !pressed.empty(); }, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(pressed, "capture-region");
    g_dbus_connection_signal_unsubscribe(session.connection(), subscription);

    // The rules the fake kglobalaccel follows are the real service's.
    EXPECT_THAT(set_shortcut_rule_mismatches(session.connection()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vindara::testing
