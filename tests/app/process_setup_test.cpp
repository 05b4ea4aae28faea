// The start-up decisions: GDK's OpenGL set-up, and the name every window of
// the agent carries.
#include "app/process_setup.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>

#include "annotation/annotation_session.h"
#include "annotation/editor/window.h"
#include "app/about.h"
#include "onboarding/window.h"
#include "settings/app_settings.h"
#include "settings/settings_window.h"
#include "sharing/shares_window.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/capture_hud.h"
#include "utilities/glib_ptr.h"
#include "utilities/gtk_compat.h"

namespace vindara {
namespace {

// WM_CLASS (instance and class, each ended by a NUL) of every mapped window
// straight under the root: GTK's toplevels when no window manager runs.
std::map<xcb_window_t, std::string> mapped_window_classes(testing::TestDisplay& display) {
    std::map<xcb_window_t, std::string> classes;
    xcb_connection_t* c = display.connection();
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, display.root()), nullptr), &free);
    if (!tree) return classes;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr),
            &free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> property(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                nullptr),
            &free);
        std::string value;
        if (property)
            value.assign(static_cast<const char*>(xcb_get_property_value(property.get())),
                         xcb_get_property_value_length(property.get()));
        classes[children[i]] = value;
    }
    return classes;
}

// Each kind of window the agent shows, built by its own code on X11, names
// the application: the desktop finds its entry and icon by that class.
TEST(ProcessIdentity, EveryWindowCarriesTheApplicationIdAsItsX11Class) {
    testing::TempHome home;
    testing::TestDisplay display(1280, 800);
    testing::TestBus bus;
    testing::ScopedEnv env;
    env.set("GDK_BACKEND", "x11");
    env.set("GSK_RENDERER", "cairo");
    env.set("GSETTINGS_BACKEND", "memory");
    name_program_after_application();
    ASSERT_TRUE(gtk_init_check());

    auto editor = create_editor_window(AnnotationSession(RgbaImage(64, 48)));
    present_editor_window(*editor, std::nullopt);
    SettingsWindow settings =
        build_settings_window(nullptr, "general", std::nullopt, ShortcutBackend::X11);
    present_settings_window(settings);
    SharesWindow shares = build_shares_window(nullptr, home.data_home() / "shares.json");
    present_shares_window(shares);
    auto onboarding = build_onboarding_window(shared_settings());
    ASSERT_TRUE(onboarding);
    present_onboarding_window(*onboarding);
    show_about_window(nullptr);
    GtkWindow* alert = show_alert(nullptr, {.message = "Alert"}, [](std::optional<int>) {});
    show_hud_toast("Toast");
    constexpr std::size_t kWindows = 7;

    ASSERT_TRUE(testing::run_main_loop_until([&] {
        return mapped_window_classes(display).size() >= kWindows;
    })) << mapped_window_classes(display).size()
        << " windows mapped";
    const std::string expected =
        std::string("dev.tormel.vindara") + '\0' + std::string("dev.tormel.vindara") + '\0';
    for (const auto& [window, wm_class] : mapped_window_classes(display))
        EXPECT_EQ(wm_class, expected) << "window 0x" << std::hex << window;

    gtk_window_destroy(alert);
    editor->dispose();
}

TEST(ProcessSetup, GlIsTurnedOffOnlyForCairoAndAnUnsetGdkDebug) {
    struct Case {
        const char* gsk_renderer;
        const char* gdk_debug;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"cairo", nullptr, "gl-disable"},
        // The user's own debug flags stay exactly as given.
        {"cairo", "", std::nullopt},
        {"cairo", "misc", std::nullopt},
        // Renderers that draw with GL need it; an empty value means GTK's default.
        {"gl", nullptr, std::nullopt},
        {"ngl", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"Cairo", nullptr, std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gl_off_gdk_debug(c.gsk_renderer, c.gdk_debug), c.expected)
            << (c.gsk_renderer ? c.gsk_renderer : "(unset)") << " / "
            << (c.gdk_debug ? c.gdk_debug : "(unset)");
    }
}

}  // namespace
}  // namespace vindara
