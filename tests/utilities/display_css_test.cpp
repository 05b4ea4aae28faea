/*
 * Tests install_display_css, which adds a style sheet to GDK displays. Two test X servers are
 * opened: the first through gtk_init_check as the default display, and the second through
 * gdk_display_open. A ProbeWindow on each display holds a label with the sheet's class and reports
 * whether the label turned blue. The tests show that the sheet reaches the default display at the
 * time of the call, or the display passed explicitly, and stays on displays that already have it.
 */
#include "utilities/display_css.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::run_main_loop_until;

// Blue is a colour the label would not have by default, so turning blue shows that the sheet
// applies.
constexpr const char* kSheet = "label.vindara-css-probe { color: rgb(0, 0, 255); }";

// A shown window on `display` holding one label with the sheet's class.
struct ProbeWindow {
    OwnedWindow window;
    GtkWidget* label = nullptr;

    explicit ProbeWindow(GdkDisplay* display) {
        window = OwnedWindow::adopt(GTK_WINDOW(gtk_window_new()));
        gtk_window_set_display(window.get(), display);
        label = gtk_label_new("probe");
        gtk_widget_add_css_class(label, "vindara-css-probe");
        gtk_window_set_child(window.get(), label);
        // The window is presented so its label is realised on the display and its style is worked
        // out there.
        gtk_window_present(window.get());
    }

    bool blue() const {
        GdkRGBA color{};
        gtk_style_context_get_color(gtk_widget_get_style_context(label), &color);
        // GdkRGBA holds components from 0 to 1, so rgb(0, 0, 255) reads as red 0, green 0, blue 1
        // exactly.
        return color.red == 0 && color.green == 0 && color.blue == 1;
    }
};

class DisplayCss : public ::testing::Test {
  protected:
    void SetUp() override {
        // The renderer is set before gtk_init_check, when GTK starts.
        env_.set("GSK_RENDERER", "cairo");
        ASSERT_TRUE(gtk_init_check());
        // first_server_ is a member and so is built before SetUp runs; the display GTK opened by
        // default is therefore the first server's.
        first_ = gdk_display_get_default();
        second_server_ = std::make_unique<testing::TestDisplay>(640, 480);
        second_ = gdk_display_open(second_server_->name().c_str());
        ASSERT_NE(second_, nullptr);
    }
    void TearDown() override {
        if (second_) {
            // The first display is made the default again before the second is closed, so the
            // default never points at a closed display.
            gdk_display_manager_set_default_display(gdk_display_manager_get(), first_);
            gdk_display_close(second_);
        }
    }

    testing::ScopedEnv env_;
    testing::TestDisplay first_server_{640, 480};
    std::unique_ptr<testing::TestDisplay> second_server_;
    GdkDisplay* first_ = nullptr;
    GdkDisplay* second_ = nullptr;
};

TEST_F(DisplayCss, EachDisplayGetsTheSheetTheFirstTimeAWindowThereNeedsIt) {
    ProbeWindow on_first(first_);
    ProbeWindow on_second(second_);
    install_display_css(kSheet, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Style changes arrive through the main loop, so the check runs it until the label turns blue.
    EXPECT_TRUE(run_main_loop_until([&] { return on_first.blue(); }));

    // The second display is the default one when the next window is built
    // there, as when the agent moves to another display.
    gdk_display_manager_set_default_display(gdk_display_manager_get(), second_);
    install_display_css(kSheet, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    EXPECT_TRUE(run_main_loop_until([&] { return on_second.blue(); }));
    // The first display keeps its sheet after the second call installs one elsewhere.
    EXPECT_TRUE(on_first.blue());
}

TEST_F(DisplayCss, AnExplicitDisplayGetsTheSheetAndNoOtherDoes) {
    ProbeWindow on_first(first_);
    ProbeWindow on_second(second_);
    install_display_css(kSheet, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION, second_);
    EXPECT_TRUE(run_main_loop_until([&] { return on_second.blue(); }));
    // Only the display named in the call gets the sheet, even though the first display is the
    // default.
    EXPECT_FALSE(on_first.blue());
}

}  // namespace
}  // namespace vindara
