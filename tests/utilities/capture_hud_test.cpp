#include "utilities/capture_hud.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "support/fake_plasma_osd.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/thread.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::FakePlasmaOsd;
using testing::run_main_loop_for;
using testing::run_main_loop_until;

std::vector<GtkWindow*> toast_windows() {
    std::vector<GtkWindow*> windows;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_has_css_class(GTK_WIDGET(window.get()), "vindara-toast-window"))
            windows.push_back(window.get());
    }
    return windows;
}

std::string toast_text(GtkWindow* window) {
    GtkWidget* box = gtk_window_get_child(window);
    return gtk_label_get_text(GTK_LABEL(gtk_widget_get_last_child(box)));
}

// Runs `body` from inside the main loop, where the calling thread owns the
// default context as the GTK main thread does while the agent runs.
void run_in_main_loop(std::function<void()> body) {
    bool ran = false;
    auto source = add_idle([&] {
        body();
        ran = true;
        return false;
    });
    ASSERT_TRUE(run_main_loop_until([&] { return ran; }));
}

class Notices : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
            env_.unset(name);
        env_.set("XDG_CURRENT_DESKTOP", "GNOME");
        // As the agent's own start does: GL on a software rasteriser costs
        // seconds of start-up per window.
        env_.set("GSK_RENDERER", "cairo");
        ASSERT_TRUE(gtk_init_check());
    }
    void use_kde_session() { env_.set("XDG_CURRENT_DESKTOP", "KDE"); }

    testing::TempHome home_;
    testing::TestDisplay display_;
    testing::TestBus bus_;
    testing::ScopedEnv env_;
};

TEST_F(Notices, SecondToastReplacesTheFirstAndEachClosesAfterItsOwnTime) {
    FakePlasmaOsd plasma(bus_);  // present, but this is no KDE session

    GtkWindow* first = nullptr;
    run_in_main_loop([&] { show_hud_text("Saved to /tmp/one.png"); });
    ASSERT_EQ(toast_windows().size(), 1u);
    first = toast_windows()[0];
    auto first_alive = GObjectPtr<GtkWindow>::retain(first);
    EXPECT_STREQ(gtk_window_get_title(first), "Vindara");
    EXPECT_FALSE(gtk_window_get_decorated(first));
    int width = 0, height = 0;
    gtk_window_get_default_size(first, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 56);

    run_main_loop_for(1000ms);
    const std::string long_text(200, 'x');
    run_in_main_loop([&] { show_hud_text(long_text); });
    auto toasts = toast_windows();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_NE(toasts[0], first);
    EXPECT_EQ(toast_text(toasts[0]), long_text);
    GtkLabel* label = GTK_LABEL(gtk_widget_get_last_child(gtk_window_get_child(toasts[0])));
    EXPECT_EQ(gtk_label_get_ellipsize(label), PANGO_ELLIPSIZE_NONE);
    EXPECT_EQ(gtk_label_get_max_width_chars(label), 42);

    // The first toast's time runs out while the second shows: the second stays.
    run_main_loop_for(1700ms);
    ASSERT_EQ(toast_windows().size(), 1u);
    EXPECT_EQ(toast_windows()[0], toasts[0]);

    run_main_loop_for(1000ms);
    EXPECT_TRUE(toast_windows().empty());
    EXPECT_TRUE(plasma.calls().empty());
}

TEST_F(Notices, LongFailureTextIsWrappedWholeNotCut) {
    const std::string texts[] = {
        "Couldn't save the screenshot. (Not a directory (os error 20))",
        "Couldn't save the screenshot. (No space left on device (os error 28)) "
        "/home/someone/Pictures/Vindara/Vindara 2024-03-05 at 09.07.03.png",
        std::string(150, 'x'),
    };
    for (const std::string& text : texts) {
        run_in_main_loop([&] { show_hud_text(text); });
        auto toasts = toast_windows();
        ASSERT_EQ(toasts.size(), 1u);
        GtkWidget* label = gtk_widget_get_last_child(gtk_window_get_child(toasts[0]));
        ASSERT_TRUE(run_main_loop_until([&] { return gtk_widget_get_height(label) > 0; }));
        run_main_loop_for(100ms);
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
        EXPECT_FALSE(pango_layout_is_ellipsized(layout)) << text;
        EXPECT_GT(pango_layout_get_line_count(layout), 1) << text;
        // Every line fits inside what the label was given.
        int layout_width = 0, layout_height = 0;
        pango_layout_get_pixel_size(layout, &layout_width, &layout_height);
        EXPECT_LE(layout_height, gtk_widget_get_height(label)) << text;
        EXPECT_LE(layout_width, gtk_widget_get_width(label)) << text;
        EXPECT_EQ(toast_text(toasts[0]), text);
    }
}

TEST_F(Notices, NoticeFromAWorkerIsShownByTheMainThread) {
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::thread::id> created_on;
    auto watch = connect_signal(
        gtk_window_get_toplevels(), "items-changed",
        +[](GListModel*, guint, guint, guint added, gpointer data) {
            if (added)
                static_cast<std::vector<std::thread::id>*>(data)->push_back(
                    std::this_thread::get_id());
        },
        &created_on);

    // The main thread is not in its loop while the worker calls, so a
    // hand-over that may run on the caller's thread would run it right there.
    auto worker = spawn_thread("hud-worker", [] {
        std::string text = "Link copied";
        show_hud_text(text);
        text.assign("overwritten");
    });
    ASSERT_TRUE(worker.has_value());
    worker->join();
    EXPECT_TRUE(toast_windows().empty());
    EXPECT_TRUE(created_on.empty());

    ASSERT_TRUE(run_main_loop_until([] { return !toast_windows().empty(); }));
    EXPECT_EQ(toast_text(toast_windows()[0]), "Link copied");
    ASSERT_EQ(created_on.size(), 1u);
    EXPECT_EQ(created_on[0], main_thread);
}

TEST_F(Notices, KdeSessionUsesPlasmasOnScreenDisplay) {
    use_kde_session();
    FakePlasmaOsd plasma(bus_);
    run_in_main_loop([] { show_hud_text("Copied to clipboard"); });
    EXPECT_EQ(
        plasma.calls(),
        (std::vector<FakePlasmaOsd::Call>{{"dialog-information-symbolic", "Copied to clipboard"}}));
    run_main_loop_for(100ms);
    EXPECT_TRUE(toast_windows().empty());
}

TEST_F(Notices, KdeSessionFallsBackToTheToastWhenPlasmaDoesNotAnswer) {
    use_kde_session();
    // Nobody serves the on-screen display yet.
    run_in_main_loop([] { show_hud_text("first"); });
    ASSERT_EQ(toast_windows().size(), 1u);
    EXPECT_EQ(toast_text(toast_windows()[0]), "first");

    FakePlasmaOsd plasma(bus_);
    plasma.fail_calls();
    run_in_main_loop([] { show_hud_text("second"); });
    EXPECT_EQ(plasma.calls().size(), 1u);
    ASSERT_EQ(toast_windows().size(), 1u);
    EXPECT_EQ(toast_text(toast_windows()[0]), "second");
}

TEST(NoticesWithoutDisplay, AreDroppedQuietly) {
    testing::ScopedEnv env;
    env.set("XDG_CURRENT_DESKTOP", "GNOME");
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
    show_hud_toast("nobody sees this");
    EXPECT_EQ(gdk_display_get_default(), nullptr);
}

}  // namespace
}  // namespace vindara
