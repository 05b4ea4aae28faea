// The KDE back-end against the real kglobalaccel when another component
// already holds one of the combinations.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "hotkey/backend_waits.h"
#include "hotkey/kde_shortcuts.h"
#include "support/desktop_session.h"
#include "support/fake_service.h"
#include "support/real_kglobalaccel.h"

namespace vindara::testing {
namespace {

using State = ShortcutBindingState;

// Calls a kglobalaccel method synchronously on the session's connection, with a 5000 ms timeout
// and the reply checked against reply_type. On failure it records a non-fatal failure naming the
// method and returns an empty pointer, so a caller that depends on the reply must test it itself.
GVariantPtr call_kglobalaccel(DesktopSession& session, const char* method, GVariant* arguments,
                              const char* reply_type) {
    GErrorHolder error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        session.connection(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
        method, arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        error.out()));
    EXPECT_TRUE(reply) << method << ": " << error.message();
    return reply;
}

TEST(KdeShortcutsOnKGlobalAccel, ACombinationHeldElsewhereIsNotCountedAsBound) {
    DesktopSession session;
    RealKGlobalAccel accel(session);

    // Another application takes Ctrl+( (what Ctrl+Shift+9 is to KDE) first.
    const char* other[] = {"org.example.other", "grab", "Other", "Grab", nullptr};
    // Registers the other component under the same four-name array that setShortcut is given
    // below; the "()" type expects an empty reply.
    call_kglobalaccel(session, "doRegister", g_variant_new("(^as)", other), "()");
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    // The key list holds one combination, kQtControl ORed with 0x28, which is the Ctrl+( of the
    // comment above.
    g_variant_builder_add(&keys, "i", static_cast<gint32>(kQtControl | 0x28));
    auto given = call_kglobalaccel(session, "setShortcut",
                                   g_variant_new("(^asaiu)", other, &keys, 6u), "(ai)");
    ASSERT_TRUE(given);
    // The reply lists the keys the daemon actually gave. It must be exactly this one combination,
    // so the other component holds it before the back-end starts and the Partial state that
    // follows comes from this conflict.
    ASSERT_EQ(print_variant(given.get()), "([" + std::to_string(kQtControl | 0x28) + "],)");

    auto handle = spawn_kde_shortcuts(default_capture_bindings());
    ASSERT_TRUE(handle);
    // With Ctrl+( taken, Region cannot get its keys while Window and Screen can, so the status
    // settles on Partial instead of Bound.
    ASSERT_EQ(wait_for_state(*handle, State::Partial), State::Partial);

    // The shortcuts that were set still work.
    EXPECT_EQ(first_event_heard(*handle,
                                [&] {
                                    // Window is pressed here because Region's combination belongs
                                    // to the other component.
                                    accel.press_combination({XK_Control_L, XK_Shift_L, XK_w});
                                }),
              (HotkeyEvent{119, 5, HotkeyAction::Window}));
}

}  // namespace
}  // namespace vindara::testing
