/*
 * Tests the about window: each call to show_about_window opens a modal, fixed-size window titled
 * "About Vindara", transient for the editor when one is given; Escape closes it and other keys
 * leave it open. The four link rows draw their text in a blue link colour, or in the theme's
 * accent_color when it defines one. The platform line joins a name and the machine with a middle
 * dot. Windows are found among GTK's toplevels by their CSS class, and the link colours are read
 * back from the X server and reduced to an Ink summary per label.
 */
#include "app/about.h"

#include <gtest/gtest.h>
// After GoogleTest: the X11 headers define names it uses.
#include <gdk/x11/gdkx.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "support/test_images.h"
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
        // g_list_model_get_item returns a new reference, which adopt drops at the end of each
        // pass; the raw pointer kept in found relies on GTK's own hold on its open toplevels.
        auto window = GObjectPtr<GtkWindow>::adopt(
            static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_has_css_class(GTK_WIDGET(window.get()), "vindara-about-window"))
            found.push_back(window.get());
    }
    return found;
}

class AboutWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testing::start_gtk_without_bus(env_)); }
    void TearDown() override {
        // Any about window a test leaves open is destroyed, so the next test's about_windows()
        // count starts from zero.
        for (GtkWindow* window : about_windows()) gtk_window_destroy(window);
    }

    // Members are built in declaration order, so the home and the display exist before SetUp hands
    // env_ to GTK's start.
    testing::TempHome home_;
    testing::TestDisplay display_{1280, 800};
    testing::ScopedEnv env_;
};

TEST_F(AboutWindowTest, ModalTransientForTheEditorAndNewEachTime) {
    GtkWidget* editor = gtk_window_new();
    // Presented first so that the editor exists as a toplevel that an about window can be
    // transient for.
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
    // Of the two windows, only the one asked for with the editor may name it as its parent; the
    // one from nullptr must not.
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
    // The predicate never holds, so this simply turns the loop for 200 ms, letting the newly
    // mapped window settle before keys are sent.
    run_main_loop_until([] { return false; }, std::chrono::milliseconds(200));

    // Without a window manager the keyboard follows the pointer.
    int width = gtk_widget_get_width(window);
    int height = gtk_widget_get_height(window);
    ASSERT_GT(width, 0);
    // The pointer is placed at the window's centre, inside it, before any key is pressed.
    ASSERT_TRUE(display_.move_pointer(width / 2, height / 2));
    // An ASSERT inside this lambda only returns from the lambda, so a missing keycode is recorded
    // as a failure while the test goes on; sync pushes both events to the server.
    auto press = [&](std::uint32_t keysym) {
        auto code = display_.keycode_for(keysym);
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(display_.press_key(*code));
        ASSERT_TRUE(display_.release_key(*code));
        display_.sync();
    };
    press(0x0061);  // "a"
    // Waits long enough that a wrongful close on "a" would have happened before the count is
    // checked.
    run_main_loop_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(about_windows().size(), 1u);
    press(0xff1b);  // Escape
    EXPECT_TRUE(run_main_loop_until([] { return about_windows().empty(); }));
}

// Depth-first over the widget and all its descendants, the widget itself included.
void collect_with_class(GtkWidget* widget, const char* css_class, std::vector<GtkWidget*>& found) {
    if (gtk_widget_has_css_class(widget, css_class)) found.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        collect_with_class(child, css_class, found);
}

// A label's text as drawn: how many pixels stand out from the background
// around the text, and the mean colour of the ones that stand out most (the
// glyphs' cores, as free of antialiasing as the text allows).
struct Ink {
    int pixels = 0;
    int contrast = 0;  // summed channel difference of the strongest ink
    int r = 0, g = 0, b = 0;
};

// The background is taken from the image's first pixel. Ink pixels differ from it by at least 60
// in summed channels; the mean colour is taken over only those within four fifths of the strongest
// difference.
Ink ink_of(const RgbaImage& shot) {
    // The label's padding holds nothing but the row's background.
    const std::uint8_t* bg = shot.pixels.data();
    auto distance = [&](const std::uint8_t* p) {
        return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]);
    };
    int strongest = 0;
    for (std::size_t i = 0; i < shot.pixels.size(); i += 4)
        strongest = std::max(strongest, distance(&shot.pixels[i]));
    Ink ink;
    int cores = 0;
    for (std::size_t i = 0; i < shot.pixels.size(); i += 4) {
        const std::uint8_t* p = &shot.pixels[i];
        const int d = distance(p);
        if (d >= 60) ++ink.pixels;
        // For example, with strongest 300 a pixel counts as a core only when d * 5 >= 1200, that
        // is d >= 240; with strongest 0 no pixel counts.
        if (strongest > 0 && d * 5 >= strongest * 4) {
            ++cores;
            ink.r += p[0];
            ink.g += p[1];
            ink.b += p[2];
        }
    }
    // With no cores, r, g and b stay 0 instead of dividing by zero.
    if (cores > 0) {
        ink.r /= cores;
        ink.g /= cores;
        ink.b /= cores;
    }
    ink.contrast = strongest;
    return ink;
}

// The link rows' text as the X server shows it, once every row has some ink
// or, failing that, as it last was.
std::vector<Ink> link_ink(testing::TestDisplay& display, GtkWindow* window,
                          const std::string& shot) {
    std::vector<GtkWidget*> labels;
    collect_with_class(GTK_WIDGET(window), "vindara-about-row-label", labels);
    EXPECT_EQ(labels.size(), 4u);
    std::vector<Ink> inks;
    // Returns false, so that the loop tries again, while the window is unmapped, a label has no
    // bounds, the server returns no image, or any row has fewer than 20 ink pixels.
    auto read = [&] {
        inks.clear();
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
        // Everything GTK drew so far reaches the server before it is read.
        gdk_display_sync(gdk_surface_get_display(surface));
        double dx = 0, dy = 0;
        // The offset from the window widget to its surface, added to each label's bounds so they
        // address pixels in the X drawable.
        gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
        for (GtkWidget* label : labels) {
            graphene_rect_t box;
            if (!gtk_widget_compute_bounds(label, GTK_WIDGET(window), &box)) return false;
            auto image = display.image(
                static_cast<xcb_drawable_t>(gdk_x11_surface_get_xid(surface)),
                static_cast<int>(box.origin.x + dx), static_cast<int>(box.origin.y + dy),
                static_cast<int>(box.size.width), static_cast<int>(box.size.height));
            if (!image) return false;
            inks.push_back(ink_of(*image));
        }
        for (const Ink& ink : inks)
            if (ink.pixels < 20) return false;
        return true;
    };
    // The result is not checked here: inks holds the last attempt's readings, which the caller's
    // expectations judge.
    run_main_loop_until(read);
    // The whole window is saved under the case's name, whichever way the wait ended.
    if (auto whole = display.image(static_cast<xcb_drawable_t>(gdk_x11_surface_get_xid(
                                       gtk_native_get_surface(GTK_NATIVE(window)))),
                                   0, 0, gtk_widget_get_width(GTK_WIDGET(window)),
                                   gtk_widget_get_height(GTK_WIDGET(window))))
        testing::keep_screenshot(*whole, shot);
    return inks;
}

enum class Hue { Blue, Red };

struct LinkInkCase {
    const char* name;
    bool dark;
    // What the theme defines as its accent, when it defines one.
    const char* theme_accent;
    Hue hue;
};

TEST_F(AboutWindowTest, LinkRowsDrawTheirTextInTheAccentOrALinkColour) {
    const LinkInkCase cases[] = {
        {"about-light", false, nullptr, Hue::Blue},
        {"about-dark", true, nullptr, Hue::Blue},
        {"about-theme-accent", false, "#e01b24", Hue::Red},
    };
    GtkSettings* settings = gtk_settings_get_default();
    for (const LinkInkCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_object_set(settings, "gtk-application-prefer-dark-theme", c.dark, nullptr);
        GObjectPtr<GtkCssProvider> theme;
        if (c.theme_accent) {
            theme = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
            const std::string css =
                std::string("@define-color accent_color ") + c.theme_accent + ";";
            gtk_css_provider_load_from_data(theme.get(), css.c_str(), -1);
            // At theme priority, this accent_color definition takes the place of the theme's own.
            gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                                       GTK_STYLE_PROVIDER(theme.get()),
                                                       GTK_STYLE_PROVIDER_PRIORITY_THEME);
        }
        show_about_window(nullptr);
        ASSERT_EQ(about_windows().size(), 1u);
        const std::vector<Ink> inks = link_ink(display_, about_windows()[0], c.name);
        ASSERT_EQ(inks.size(), 4u);
        for (const Ink& ink : inks) {
            EXPECT_GE(ink.pixels, 20) << "the row shows no text";
            EXPECT_GE(ink.contrast, 200) << "the text hardly stands out";
            if (c.hue == Hue::Blue) {
                // Blue means the blue channel beats both red and green by 30: ink 40,90,200 gives
                // 200 - 90 = 110 and passes. Red needs a margin of 80 over green and blue.
                EXPECT_GE(ink.b - std::max(ink.r, ink.g), 30)
                    << "ink " << ink.r << "," << ink.g << "," << ink.b;
            } else {
                EXPECT_GE(ink.r - std::max(ink.g, ink.b), 80)
                    << "ink " << ink.r << "," << ink.g << "," << ink.b;
            }
        }
        // Each case closes its window and removes its provider, so the next case starts with no
        // window and no added accent.
        for (GtkWindow* window : about_windows()) gtk_window_destroy(window);
        if (theme)
            gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                          GTK_STYLE_PROVIDER(theme.get()));
    }
}

TEST(AboutPlatformLine, NameMiddleDotAndMachine) {
    // The name is kept as given, followed by a space, U+00B7, a space and the machine name, here
    // x86_64.
    EXPECT_EQ(about_platform_line("Debian GNU/Linux 12 (bookworm)"),
              "Debian GNU/Linux 12 (bookworm) \u00b7 x86_64");
    EXPECT_EQ(about_platform_line("linux"), "linux \u00b7 x86_64");
}

}  // namespace
}  // namespace vindara
