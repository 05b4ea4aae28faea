#include "utilities/capture_hud.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <thread>

#include "support/bus_monitor.h"
#include "support/fake_plasma_osd.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/desktop.h"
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

// The toast on screen once one with `text` is there; null when none comes.
GtkWindow* wait_for_toast(const std::string& text) {
    GtkWindow* found = nullptr;
    testing::run_main_loop_until([&] {
        for (GtkWindow* window : toast_windows())
            if (toast_text(window) == text) found = window;
        return found != nullptr;
    });
    return found;
}

// The text of every toast window shown while this lives, in order.
class ShownToasts {
  public:
    ShownToasts()
        : added_(connect_signal(
              gtk_window_get_toplevels(), "items-changed",
              +[](GListModel* model, guint position, guint, guint added, gpointer self) {
                  for (guint i = position; i < position + added; ++i) {
                      auto window =
                          GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(model, i)));
                      static_cast<ShownToasts*>(self)->watch(window.get());
                  }
              },
              this)) {}
    const std::vector<std::string>& texts() const { return texts_; }

  private:
    void watch(GtkWindow* window) {
        shown_.push_back(connect_signal(
            window, "show",
            +[](GtkWidget* widget, gpointer self) {
                if (gtk_widget_has_css_class(widget, "vindara-toast-window"))
                    static_cast<ShownToasts*>(self)->texts_.push_back(
                        toast_text(GTK_WINDOW(widget)));
            },
            this));
    }

    std::vector<std::string> texts_;
    std::vector<SignalConnection> shown_;
    SignalConnection added_;
};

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

    run_in_main_loop([&] { show_hud_text("Saved to /tmp/one.png"); });
    GtkWindow* first = wait_for_toast("Saved to /tmp/one.png");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(toast_windows().size(), 1u);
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
    ASSERT_NE(wait_for_toast(long_text), nullptr);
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
        ASSERT_NE(wait_for_toast(text), nullptr) << text;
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
    ASSERT_TRUE(run_main_loop_until([&] { return !plasma.calls().empty(); }));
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
    ASSERT_NE(wait_for_toast("first"), nullptr);
    ASSERT_EQ(toast_windows().size(), 1u);

    FakePlasmaOsd plasma(bus_);
    plasma.fail_calls();
    run_in_main_loop([] { show_hud_text("second"); });
    ASSERT_NE(wait_for_toast("second"), nullptr);
    EXPECT_EQ(plasma.calls().size(), 1u);
    ASSERT_EQ(toast_windows().size(), 1u);
    EXPECT_EQ(toast_text(toast_windows()[0]), "second");
}

// A busy or hung plasmashell takes the call and does not answer: the agent
// goes on meanwhile, and the notice is Plasma's once it answers.
TEST_F(Notices, PlasmaTakingItsTimeDoesNotHoldTheMainLoop) {
    use_kde_session();
    FakePlasmaOsd plasma(bus_);
    plasma.hold_calls();
    ShownToasts shown;

    int ticks_while_held = 0;
    auto ticker = add_timeout(5, [&] {
        if (plasma.held_count() == 1) ++ticks_while_held;
        return true;
    });
    run_in_main_loop([] { show_hud_text("Saved to /tmp/held.png"); });
    ASSERT_TRUE(run_main_loop_until([&] { return plasma.held_count() == 1; }));
    ASSERT_TRUE(run_main_loop_until([&] { return ticks_while_held >= 3; }));
    EXPECT_EQ(plasma.calls(), (std::vector<FakePlasmaOsd::Call>{
                                  {"dialog-information-symbolic", "Saved to /tmp/held.png"}}));
    // Still Plasma's turn: no toast stands in for it.
    EXPECT_TRUE(shown.texts().empty());

    plasma.release_held();
    // Plasma's answer reaches the agent before this one's, which fails.
    plasma.fail_calls();
    run_in_main_loop([] { show_hud_text("Link copied"); });
    ASSERT_NE(wait_for_toast("Link copied"), nullptr);
    EXPECT_EQ(shown.texts(), std::vector<std::string>{"Link copied"});
    EXPECT_EQ(plasma.calls().size(), 2u);
}

// The newest notice is the one left on screen, even when an older one is
// still waiting for Plasma while the newer one is decided at once.
TEST_F(Notices, AnOlderNoticeDecidedLaterDoesNotCoverANewerOne) {
    use_kde_session();
    FakePlasmaOsd plasma(bus_);
    plasma.hold_calls();
    plasma.fail_calls();
    ShownToasts shown;

    run_in_main_loop([] { show_hud_text("first"); });
    ASSERT_TRUE(run_main_loop_until([&] { return plasma.held_count() == 1; }));
    // The next notice finds no KDE session and goes straight to the toast.
    env_.set("XDG_CURRENT_DESKTOP", "GNOME");
    run_in_main_loop([] { show_hud_text("second"); });
    ASSERT_NE(wait_for_toast("second"), nullptr);

    // Plasma fails the first at last; a third notice through Plasma comes
    // after that answer on the same connection.
    use_kde_session();
    plasma.release_held();
    run_in_main_loop([] { show_hud_text("third"); });
    ASSERT_NE(wait_for_toast("third"), nullptr);
    EXPECT_EQ(shown.texts(), (std::vector<std::string>{"second", "third"}));
}

// Where each notice goes, decided after the call has returned: the
// environment first, else whether KWin owns its name on the session bus; on
// KDE Plasma's on-screen display, and the toast when Plasma fails or is not
// there.
TEST_F(Notices, EachSessionSendsTheNoticeWhereItBelongs) {
    enum class Plasma { Absent, Answers, Fails };
    struct Case {
        const char* text;
        const char* desktop;
        bool kwin_on_bus;
        Plasma plasma;
        bool to_plasma;
        bool toast;
    };
    const Case cases[] = {
        {"GNOME", "GNOME", false, Plasma::Answers, false, true},
        {"KWin on the bus", "GNOME", true, Plasma::Answers, true, false},
        {"KWin on the bus, Plasma fails", "GNOME", true, Plasma::Fails, true, true},
        {"KWin on the bus, no Plasma", "GNOME", true, Plasma::Absent, false, true},
        {"KDE", "KDE", false, Plasma::Answers, true, false},
        {"KDE, Plasma fails", "KDE", false, Plasma::Fails, true, true},
        {"KDE, no Plasma", "KDE", false, Plasma::Absent, false, true},
    };
    testing::BusMonitor monitor(
        bus_, {"type='method_call',interface='org.freedesktop.DBus',member='NameHasOwner'"});
    auto kwin_questions = [&] {
        std::size_t count = 0;
        for (const auto& call : monitor.calls("NameHasOwner")) {
            const char* name = nullptr;
            if (call.body) g_variant_get(call.body.get(), "(&s)", &name);
            if (g_strcmp0(name, kKwinBusName.data()) == 0) ++count;
        }
        return count;
    };

    std::size_t asked = 0;
    for (const Case& c : cases) {
        ShownToasts shown;
        {
            env_.set("XDG_CURRENT_DESKTOP", c.desktop);
            std::optional<testing::BusNameOwner> kwin;
            if (c.kwin_on_bus) kwin.emplace(bus_, std::string(kKwinBusName));
            std::optional<FakePlasmaOsd> plasma;
            if (c.plasma != Plasma::Absent) plasma.emplace(bus_);
            if (c.plasma == Plasma::Fails) plasma->fail_calls();

            run_in_main_loop([&] {
                show_hud_text(c.text);
                // Nothing is decided inside the call.
                EXPECT_TRUE(shown.texts().empty()) << c.text;
            });
            if (c.to_plasma) {
                ASSERT_TRUE(run_main_loop_until([&] { return !plasma->calls().empty(); }))
                    << c.text;
                EXPECT_EQ(
                    plasma->calls(),
                    (std::vector<FakePlasmaOsd::Call>{{"dialog-information-symbolic", c.text}}))
                    << c.text;
            }
            if (c.toast) {
                ASSERT_NE(wait_for_toast(c.text), nullptr) << c.text;
            }
        }
        // A last notice that surely ends as a toast: once it shows, the
        // case's notice has been settled.
        env_.set("XDG_CURRENT_DESKTOP", "GNOME");
        const std::string settled = std::string("after ") + c.text;
        run_in_main_loop([&] { show_hud_text(settled); });
        ASSERT_NE(wait_for_toast(settled), nullptr) << c.text;
        std::vector<std::string> expected;
        if (c.toast) expected.push_back(c.text);
        expected.push_back(settled);
        EXPECT_EQ(shown.texts(), expected) << c.text;

        // KWin's name is asked after only when the environment does not say
        // KDE (and once more for the last notice).
        asked += std::string_view(c.desktop) == "KDE" ? 1 : 2;
        ASSERT_TRUE(monitor.wait_for([&](const auto&) { return kwin_questions() >= asked; },
                                     std::chrono::seconds(5)))
            << c.text;
        EXPECT_EQ(kwin_questions(), asked) << c.text;
    }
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
