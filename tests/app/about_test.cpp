#include "app/about.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "telemetry/crash_reports.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::run_main_loop_until;

// The about windows currently open, newest last.
std::vector<GtkWindow*> about_windows() {
    std::vector<GtkWindow*> found;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(
            static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_has_css_class(GTK_WIDGET(window.get()), "vindara-about-window"))
            found.push_back(window.get());
    }
    return found;
}

class AboutWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("GSK_RENDERER", "cairo");
        env_.set("GSETTINGS_BACKEND", "memory");
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
        ASSERT_TRUE(gtk_init_check());
    }
    void TearDown() override {
        for (GtkWindow* window : about_windows()) gtk_window_destroy(window);
    }

    testing::TempHome home_;
    testing::TestDisplay display_{1280, 800};
    testing::ScopedEnv env_;
};

TEST_F(AboutWindowTest, ModalTransientForTheEditorAndNewEachTime) {
    GtkWidget* editor = gtk_window_new();
    gtk_window_present(GTK_WINDOW(editor));
    show_about_window(GTK_WINDOW(editor));
    show_about_window(nullptr);
    auto windows = about_windows();
    ASSERT_EQ(windows.size(), 2u) << "each request shows a window of its own";
    for (GtkWindow* window : windows) {
        EXPECT_TRUE(gtk_window_get_modal(window));
        EXPECT_FALSE(gtk_window_get_resizable(window));
        EXPECT_STREQ(gtk_window_get_title(window), "About Vindara");
    }
    int with_parent = 0;
    for (GtkWindow* window : windows)
        if (gtk_window_get_transient_for(window) == GTK_WINDOW(editor)) ++with_parent;
    EXPECT_EQ(with_parent, 1);
    gtk_window_destroy(GTK_WINDOW(editor));
}

TEST_F(AboutWindowTest, EscapeClosesAndOtherKeysDoNothing) {
    show_about_window(nullptr);
    ASSERT_EQ(about_windows().size(), 1u);
    GtkWidget* window = GTK_WIDGET(about_windows()[0]);
    ASSERT_TRUE(run_main_loop_until([&] { return gtk_widget_get_mapped(window); }));
    run_main_loop_until([] { return false; }, std::chrono::milliseconds(200));

    // Without a window manager the keyboard follows the pointer.
    int width = gtk_widget_get_width(window);
    int height = gtk_widget_get_height(window);
    ASSERT_GT(width, 0);
    ASSERT_TRUE(display_.move_pointer(width / 2, height / 2));
    auto press = [&](std::uint32_t keysym) {
        auto code = display_.keycode_for(keysym);
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(display_.press_key(*code));
        ASSERT_TRUE(display_.release_key(*code));
        display_.sync();
    };
    press(0x0061);  // "a"
    run_main_loop_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(about_windows().size(), 1u);
    press(0xff1b);  // Escape
    EXPECT_TRUE(run_main_loop_until([] { return about_windows().empty(); }));
}

TEST(AboutPlatformLine, NameMiddleDotAndMachine) {
    EXPECT_EQ(about_platform_line("Debian GNU/Linux 12 (bookworm)"),
              "Debian GNU/Linux 12 (bookworm) \u00b7 x86_64");
    EXPECT_EQ(about_platform_line("linux"), "linux \u00b7 x86_64");
}

}  // namespace
}  // namespace vindara
