// The editor window on a private X server, driven through XTest as a user
// would: the pointer and the keyboard, with the screen read back from the
// server.
#include "annotation/editor/window.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation/editor/canvas_text.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"

// Last: the X headers define short macro names (None, Status, Bool).
#include <gdk/x11/gdkx.h>

namespace vindara {
namespace {

using testing::TestDisplay;

// Generous: under a loaded machine and the sanitizers a full-screen window
// can take many seconds to come up. Every wait ends as soon as its
// condition holds.
bool run_main_loop_until(const std::function<bool()>& done) {
    return testing::run_main_loop_until(done, std::chrono::seconds(90));
}

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage image(w, h);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = 255;
    }
    return image;
}

// A hint clock the test moves by hand.
class ManualClock {
  public:
    struct Timer {
        guint due;
        std::weak_ptr<void> token;
        std::function<void()> fire;
    };
    ManualClock() {
        set_hint_scheduler_for_testing([this](guint delay, std::function<void()> fire) {
            auto token = std::make_shared<int>(0);
            timers_.push_back({now_ + delay, token, std::move(fire)});
            last_delay = delay;
            return std::static_pointer_cast<void>(token);
        });
    }
    ~ManualClock() { set_hint_scheduler_for_testing({}); }
    // Fires every live timer that falls due by then.
    void advance_to(guint t) {
        now_ = t;
        std::vector<Timer> due;
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->token.expired()) {
                it = timers_.erase(it);
            } else if (it->due <= now_) {
                due.push_back(*it);
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
        for (Timer& timer : due)
            if (!timer.token.expired()) timer.fire();
    }
    bool pending() const {
        for (const Timer& timer : timers_)
            if (!timer.token.expired()) return true;
        return false;
    }
    guint now() const { return now_; }
    guint last_delay = 0;

  private:
    guint now_ = 0;
    std::vector<Timer> timers_;
};

// The agent opens one editor after another in one process, on one display
// and one session bus; so do these tests, when run as one program (GTK keeps
// its display, GIO its bus and GLib the user's folders for the whole process).
// Each test has settings of its own.
class EditorWindowTest : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check());
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        settings_ =
            open_settings_suite("editor-window-" + name, settings_folder_.path() / "editor.json");
    }

    std::unique_ptr<EditorWindow> open_editor(RgbaImage image,
                                              std::optional<LogicalRect> placement) {
        auto editor = create_editor_window(AnnotationSession(std::move(image)), settings_);
        present_editor_window(*editor, placement);
        const bool shown = run_main_loop_until([&] {
            GtkWidget* window = GTK_WIDGET(editor->window());
            return gtk_widget_get_mapped(window) && gtk_widget_get_width(editor->canvas()) > 0 &&
                   !editor->geometry_line_pending();
        });
        EXPECT_TRUE(shown);
        display_.sync();
        return editor;
    }

    // The point of a widget in the (full-screen, unmoved) window.
    std::pair<int, int> centre_of(EditorWindow& editor, GtkWidget* widget) {
        graphene_point_t in{static_cast<float>(gtk_widget_get_width(widget)) / 2,
                            static_cast<float>(gtk_widget_get_height(widget)) / 2};
        graphene_point_t out{};
        EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(editor.window()), &in, &out));
        return {static_cast<int>(out.x), static_cast<int>(out.y)};
    }

    void press_keys(std::vector<std::uint32_t> keysyms) {
        std::vector<xcb_keycode_t> codes;
        for (std::uint32_t keysym : keysyms) codes.push_back(display_.keycode_for(keysym).value());
        for (xcb_keycode_t code : codes) ASSERT_TRUE(display_.press_key(code));
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            ASSERT_TRUE(display_.release_key(*it));
        display_.sync();
    }

    bool wait_for(const std::function<bool()>& done) { return run_main_loop_until(done); }

    // Clicks the button in the editor's window that activates `action`.
    void click(EditorWindow& editor, std::string_view action) {
        GtkWidget* button = nullptr;
        std::function<void(GtkWidget*)> find = [&](GtkWidget* widget) {
            if (GTK_IS_ACTIONABLE(widget)) {
                const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(widget));
                if (name && action == name && gtk_widget_is_drawable(widget)) button = widget;
            }
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child && !button;
                 child = gtk_widget_get_next_sibling(child))
                find(child);
        };
        find(GTK_WIDGET(editor.window()));
        ASSERT_NE(button, nullptr) << action;
        const auto [x, y] = centre_of(editor, button);
        ASSERT_TRUE(display_.move_pointer(x, y));
        ASSERT_TRUE(display_.press_button(1));
        ASSERT_TRUE(display_.release_button(1));
        display_.sync();
    }

    struct Shared {
        testing::TempHome home;
        // GTK reaches for a session bus; without one of the tests' own, GIO
        // would start one tied to the private display, and its end would end
        // the test.
        testing::TestBus bus;
        TestDisplay display{1920, 1080};
    };
    static inline Shared* shared_ = nullptr;
    // Started by the first test; a failure to start is that test's failure.
    static Shared& shared() {
        if (!shared_) shared_ = new Shared();
        return *shared_;
    }

    TestDisplay& display_ = shared().display;
    testing::TempDir settings_folder_{"vindara-editor-settings"};
    AppSettings settings_;
};

TEST_F(EditorWindowTest, ScreenCaptureOpensFullScreenWithItsGeometryLine) {
    ::testing::internal::CaptureStderr();
    auto editor = open_editor(solid(1920, 1080, 0, 160, 80), LogicalRect{0, 0, 1920, 1080});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Vindara: editor bounds=1920x1080 at (0, 0) image=1920x1080 at (0, 0) "
                       "window=1920x1080\n"),
              std::string::npos)
        << err;
    // The capture fills the screen, corners included (the bars sit in the
    // lower right).
    for (auto [x, y] : {std::pair{2, 2}, {1917, 2}, {2, 1077}, {960, 540}})
        EXPECT_EQ(display_.pixel(x, y), 0x00a050u) << x << "," << y;
}

// A bare X server: no compositor, GTK's default theme.
TEST_F(EditorWindowTest, SmallCaptureOnABareServerLooksFinished) {
    ::testing::internal::CaptureStderr();
    auto editor = open_editor(solid(800, 600, 0, 160, 80), LogicalRect{560, 240, 800, 600});
    (void)::testing::internal::GetCapturedStderr();
    // Around the capture, the canvas's dark stage rather than black.
    EXPECT_TRUE(wait_for([&] {
        display_.sync();
        return display_.pixel(20, 20) == 0x141417u;
    })) << std::hex
        << display_.pixel(20, 20).value_or(0);
    for (auto [x, y] : {std::pair{1900, 20}, {20, 1060}, {960, 100}})
        EXPECT_EQ(display_.pixel(x, y), 0x141417u) << x << "," << y;
    EXPECT_EQ(display_.pixel(960, 540), 0x00a050u);

    // Every bar button shows an icon the theme draws.
    std::vector<GtkWidget*> buttons;
    for (const ToolToggle& toggle : *editor->toolbar().tool_toggles)
        buttons.push_back(toggle.button.get());
    for (GtkWidget* child = gtk_widget_get_first_child(editor->toolbar().action_bar); child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_BUTTON(child) || GTK_IS_MENU_BUTTON(child)) buttons.push_back(child);
    ASSERT_EQ(buttons.size(), 9u + 8u);
    for (GtkWidget* button : buttons) {
        GtkWidget* image = GTK_IS_MENU_BUTTON(button)
                               ? gtk_menu_button_get_child(GTK_MENU_BUTTON(button))
                               : gtk_button_get_child(GTK_BUTTON(button));
        ASSERT_TRUE(GTK_IS_IMAGE(image));
        const char* name = gtk_image_get_icon_name(GTK_IMAGE(image));
        ASSERT_TRUE(name);
        EXPECT_TRUE(icon_theme_has_icon(name)) << name;
    }
}

TEST_F(EditorWindowTest, RectangleDragAddsOneAnnotationAndUndoRemovesIt) {
    settings_put_string(settings_, "annotationTool", "rectangle");
    auto editor = open_editor(solid(1920, 1080, 40, 40, 40), LogicalRect{0, 0, 1920, 1080});
    CanvasState& state = *editor->canvas_state();
    GActionGroup* actions = editor->action_group();
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "editor.undo"));

    ASSERT_TRUE(display_.move_pointer(300, 300));
    ASSERT_TRUE(display_.press_button(1));
    for (int step = 1; step <= 5; ++step)
        ASSERT_TRUE(display_.move_pointer(300 + step * 40, 300 + step * 30));
    ASSERT_TRUE(display_.release_button(1));
    ASSERT_TRUE(wait_for([&] { return !state.session.annotations.empty() && !state.drag; }));
    ASSERT_EQ(state.session.annotations.size(), 1u);
    EXPECT_EQ(state.session.annotations[0].kind, AnnotationKind::Rectangle);
    EXPECT_EQ(annotation_bounds(state.session.annotations[0]), (LogicalRect{300, 300, 200, 150}));
    EXPECT_TRUE(g_action_group_get_action_enabled(actions, "editor.undo"));
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "editor.redo"));
    // The kept shape is drawn: its red outline is on the screen.
    EXPECT_TRUE(wait_for([&] {
        display_.sync();
        auto seen = display_.pixel(400, 300);
        return seen && (*seen >> 16) > 200;
    }));

    press_keys({XK_Control_L, XK_z});
    ASSERT_TRUE(wait_for([&] { return state.session.annotations.empty(); }));
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "editor.undo"));
    EXPECT_TRUE(g_action_group_get_action_enabled(actions, "editor.redo"));

    // The toolbar's redo button brings the shape back and its undo button
    // takes it away again, clicked as a user would.
    click(*editor, "win.editor.redo");
    ASSERT_TRUE(wait_for([&] { return state.session.annotations.size() == 1u; }));
    EXPECT_EQ(annotation_bounds(state.session.annotations[0]), (LogicalRect{300, 300, 200, 150}));
    EXPECT_TRUE(g_action_group_get_action_enabled(actions, "editor.undo"));
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "editor.redo"));
    click(*editor, "win.editor.undo");
    ASSERT_TRUE(wait_for([&] { return state.session.annotations.empty(); }));
    EXPECT_TRUE(g_action_group_get_action_enabled(actions, "editor.redo"));
}

// A 4 x 4 block of `rgb` drawn straight into the editor's X window, behind
// GTK's back: it stays until GTK repaints that spot.
void mark_window(TestDisplay& display, xcb_window_t window, int x, int y, std::uint32_t rgb) {
    xcb_connection_t* c = display.connection();
    CPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    ASSERT_TRUE(geometry);
    const std::uint32_t pixel = geometry->depth == 32 ? 0xff000000u | rgb : rgb;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t block{static_cast<int16_t>(x), static_cast<int16_t>(y), 4, 4};
    xcb_poly_fill_rectangle(c, window, gc, 1, &block);
    xcb_free_gc(c, gc);
    display.sync();
}

TEST_F(EditorWindowTest, MoveDragRepaintsOnlyAroundTheShape) {
    auto editor = open_editor(solid(1920, 1080, 40, 40, 40), LogicalRect{0, 0, 1920, 1080});
    CanvasState& state = *editor->canvas_state();
    Annotation shape = start_annotation(AnnotationKind::Rectangle, {300, 300}, {1, 0.2, 0.2, 1}, 6);
    shape.points[1] = {500, 450};
    state.session.annotations.push_back(shape);
    ++state.session.revision;
    state.tool.reset();
    gtk_widget_queue_draw(editor->canvas());
    ASSERT_TRUE(wait_for([&] {
        display_.sync();
        auto seen = display_.pixel(400, 300);
        return seen && (*seen >> 16) > 200;
    }));
    const auto xid = static_cast<xcb_window_t>(
        gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(editor->window()))));

    // Grab the top edge and move a little: the shape is selected and moving.
    ASSERT_TRUE(display_.move_pointer(400, 300));
    ASSERT_TRUE(display_.press_button(1));
    ASSERT_TRUE(display_.move_pointer(420, 320));
    ASSERT_TRUE(wait_for([&] {
        return !state.session.annotations.empty() &&
               annotation_bounds(state.session.annotations[0]).x == 320;
    }));
    // Let GTK draw that step, then mark far from and near the shape.
    ASSERT_TRUE(wait_for([&] {
        display_.sync();
        auto seen = display_.pixel(420, 320);
        return seen && (*seen >> 16) > 200;
    }));
    const std::uint32_t magenta = 0xff00ff;
    mark_window(display_, xid, 1500, 200, magenta);
    mark_window(display_, xid, 470, 340, magenta);  // inside the shape's new place
    ASSERT_TRUE(display_.move_pointer(460, 360));
    ASSERT_TRUE(wait_for([&] {
        display_.sync();
        return display_.pixel(471, 341) != magenta;
    }));
    EXPECT_EQ(display_.pixel(1501, 201), magenta) << "repainted far from the moved shape";
    ASSERT_TRUE(display_.release_button(1));
}

TEST_F(EditorWindowTest, EscapeClearsTheCropThenClosesThroughCloseRequest) {
    auto editor = open_editor(solid(1920, 1080, 40, 40, 40), LogicalRect{0, 0, 1920, 1080});
    int close_requests = 0;
    g_signal_connect(editor->window(), "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer count) -> gboolean {
                         ++*static_cast<int*>(count);
                         return FALSE;
                     }),
                     &close_requests);
    editor->canvas_state()->session.pending_crop = LogicalRect{10, 10, 100, 100};
    press_keys({XK_Escape});
    ASSERT_TRUE(wait_for([&] { return !editor->canvas_state()->session.pending_crop; }));
    EXPECT_FALSE(editor->closed());
    press_keys({XK_Escape});
    ASSERT_TRUE(wait_for([&] { return editor->closed(); }));
    EXPECT_EQ(close_requests, 1);
    editor->dispose();  // after the user closed it: harmless
}

TEST_F(EditorWindowTest, ToolHintAppearsAfter450MsAndNotBefore) {
    ManualClock clock;
    auto editor = open_editor(solid(1920, 1080, 40, 40, 40), LogicalRect{0, 0, 1920, 1080});
    const ToolToggle& pen = editor->toolbar().tool_toggles->front();
    GtkWidget* popover = pen.hint.popover;
    auto [x, y] = centre_of(*editor, pen.button.get());
    ASSERT_TRUE(display_.move_pointer(x, y));
    ASSERT_TRUE(wait_for([&] { return clock.pending(); }));
    EXPECT_EQ(clock.last_delay, kHintDelayMs);
    clock.advance_to(clock.now() + kHintDelayMs - 1);
    // Let the loop run: nothing may show before the clock says so.
    testing::run_main_loop_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(gtk_widget_get_visible(popover));
    clock.advance_to(clock.now() + 1);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(popover); }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pen.hint.label)), "Pen - P");

    // Leaving hides it; leaving before the time is up shows nothing.
    ASSERT_TRUE(display_.move_pointer(900, 500));
    ASSERT_TRUE(wait_for([&] { return !gtk_widget_get_visible(popover); }));
    ASSERT_TRUE(display_.move_pointer(x, y));
    ASSERT_TRUE(wait_for([&] { return clock.pending(); }));
    ASSERT_TRUE(display_.move_pointer(900, 500));
    ASSERT_TRUE(wait_for([&] { return !clock.pending(); }));
    clock.advance_to(clock.now() + 1000);
    EXPECT_FALSE(gtk_widget_get_visible(popover));
}

TEST_F(EditorWindowTest, LanguageChangeRenewsEveryHint) {
    testing::TempDir locales("vindara-locales");
    std::filesystem::create_directories(locales.path() / "shared");
    std::ofstream(locales.path() / "shared" / "en.strings") << "\"editor.tool.pen\" = \"Pen\";\n";
    std::ofstream(locales.path() / "shared" / "de.strings")
        << "\"editor.tool.pen\" = \"Stift\";\n"
           "\"editor.tool.blur\" = \"Weichzeichnen\";\n"
           "\"editor.style\" = \"Farbe\";\n"
           "\"editor.strokeWidth\" = \"Strichst\u00e4rke\";\n"
           "\"help.shortcuts.editor.copy\" = \"Kopieren\";\n"
           "\"help.shortcuts.editor.undo\" = \"R\u00fcckg\u00e4ngig\";\n"
           "\"help.shortcuts.editor.closeOrCancel\" = \"Schlie\u00dfen\";\n";
    testing::ScopedEnv env;
    env.set("VINDARA_LOCALES_DIR", locales.path().string());
    // The language is the process's: the next editor opens in the usual one.
    struct UsualLanguageAfter {
        ~UsualLanguageAfter() { set_app_language(AppLanguage::System); }
    } usual_language_after;
    set_app_language(AppLanguage::English);
    auto editor = open_editor(solid(800, 600, 40, 40, 40), std::nullopt);
    const auto label = [](const HintPopover& hint) {
        return std::string(gtk_label_get_text(GTK_LABEL(hint.label)));
    };
    const EditorToolbar& bar = editor->toolbar();
    std::vector<std::string> before;
    for (const ToolToggle& t : *bar.tool_toggles) before.push_back(label(t.hint));
    for (const ActionHint& a : bar.action_hints) before.push_back(label(a.hint));
    EXPECT_EQ(before.front(), "Pen - P");

    set_app_language(AppLanguage::German);
    refresh_editor_hints(*editor);
    EXPECT_EQ(label(bar.tool_toggles->at(0).hint), "Stift - P");
    EXPECT_EQ(label(bar.tool_toggles->at(5).hint), "Weichzeichnen - B");
    const std::vector<std::string> expected_actions = {"Farbe", "Strichst\u00e4rke",
                                                       "Kopieren - Ctrl+c"};
    for (std::size_t i = 0; i < expected_actions.size(); ++i)
        EXPECT_EQ(label(bar.action_hints.at(i).hint), expected_actions[i]);
    EXPECT_EQ(label(bar.action_hints.back().hint), "Schlie\u00dfen - Esc");
    // Every entry was renewed: the copy and close hints changed language.
    EXPECT_EQ(bar.action_hints.size(), 6u);
}

// The chooser is made when the button first opens it, so it shows the colour
// stored by then, and a colour picked in it is stored.
TEST_F(EditorWindowTest, ColourButtonOpensAChooserOnTheStoredColour) {
    // The chooser keeps the picked colour in GSettings: not the user's.
    testing::ScopedEnv env;
    env.set("GSETTINGS_BACKEND", "memory");
    auto editor = open_editor(solid(800, 600, 40, 40, 40), std::nullopt);
    GtkMenuButton* colour = GTK_MENU_BUTTON(editor->toolbar().action_hints.at(0).button.get());
    EXPECT_EQ(gtk_menu_button_get_popover(colour), nullptr);
    settings_put_string(settings_, "annotationColorHex", "#3366CC");

    const auto [x, y] = centre_of(*editor, GTK_WIDGET(colour));
    ASSERT_TRUE(display_.move_pointer(x, y));
    ASSERT_TRUE(display_.press_button(1));
    ASSERT_TRUE(display_.release_button(1));
    display_.sync();
    ASSERT_TRUE(wait_for([&] {
        GtkPopover* popover = gtk_menu_button_get_popover(colour);
        return popover && gtk_widget_get_mapped(GTK_WIDGET(popover));
    }));
    GtkWidget* chooser = gtk_popover_get_child(gtk_menu_button_get_popover(colour));
    ASSERT_TRUE(GTK_IS_COLOR_CHOOSER(chooser));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkRGBA shown{};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &shown);
    EXPECT_EQ(format_color_hex({shown.red, shown.green, shown.blue, shown.alpha}), "#3366CC");
    const GdkRGBA orange{1.0f, 0.5f, 0.0f, 1.0f};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &orange);
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(settings_get_string(settings_, "annotationColorHex"), "#FF7F00");

    // Opened again, it is the same chooser.
    gtk_menu_button_popdown(colour);
    gtk_menu_button_popup(colour);
    EXPECT_EQ(gtk_popover_get_child(gtk_menu_button_get_popover(colour)), chooser);
}

// A new capture replaces the open editor, whatever the user had open in it:
// the next editor takes the keys.
TEST_F(EditorWindowTest, EditorReplacedWithAPopoverOpenLeavesTheKeysToTheNext) {
    for (const std::size_t button : {0u, 1u}) {  // colour, stroke width
        SCOPED_TRACE(button);
        auto first = open_editor(solid(800, 600, 40, 40, 40), std::nullopt);
        GtkMenuButton* menu =
            GTK_MENU_BUTTON(first->toolbar().action_hints.at(button).button.get());
        const auto [x, y] = centre_of(*first, GTK_WIDGET(menu));
        ASSERT_TRUE(display_.move_pointer(x, y));
        ASSERT_TRUE(display_.press_button(1));
        ASSERT_TRUE(display_.release_button(1));
        ASSERT_TRUE(wait_for([&] {
            GtkPopover* popover = gtk_menu_button_get_popover(menu);
            return popover && gtk_widget_get_mapped(GTK_WIDGET(popover));
        }));
        first->dispose();
        first.reset();

        auto next = open_editor(solid(800, 600, 40, 40, 40), std::nullopt);
        press_keys({XK_c});
        EXPECT_TRUE(wait_for([&] { return next->canvas_state()->tool == AnnotationTool::Crop; }));
    }
}

TEST_F(EditorWindowTest, ToggleResyncWithinARedrawIsHarmless) {
    // Choosing a tool while text is typed commits the text, whose redraw
    // syncs the toggles, whose handlers choose and redraw again.
    auto editor = open_editor(solid(800, 600, 40, 40, 40), std::nullopt);
    auto state = editor->canvas_state();
    state->tool = AnnotationTool::Text;
    state->text_edit = TextEdit{"note", {100, 100}, 4};
    const auto& toggles = *editor->toolbar().tool_toggles;
    GtkToggleButton* arrow = GTK_TOGGLE_BUTTON(toggles.at(1).button.get());
    gtk_toggle_button_set_active(arrow, TRUE);
    EXPECT_EQ(state->session.annotations.size(), 1u);
    EXPECT_FALSE(state->text_edit);
    EXPECT_EQ(state->tool, AnnotationTool::Arrow);
    for (const ToolToggle& t : toggles)
        EXPECT_EQ(
            static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t.button.get()))),
            t.tool == AnnotationTool::Arrow);
    // Pressing the active toggle again keeps its tool.
    gtk_toggle_button_set_active(arrow, FALSE);
    EXPECT_TRUE(gtk_toggle_button_get_active(arrow));
    EXPECT_EQ(state->tool, AnnotationTool::Arrow);
    // Crop (by its letter) leaves every toggle inactive.
    press_keys({XK_c});
    ASSERT_TRUE(wait_for([&] { return state->tool == AnnotationTool::Crop; }));
    for (const ToolToggle& t : toggles)
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t.button.get())));
}

}  // namespace
}  // namespace vindara

namespace vindara {
namespace {

TEST(EditorWindowMonitors, OpensOnTheMonitorThatHoldsTheCapture) {
    // GTK lists only monitors that own an output, and Xvfb has one: the
    // right-hand monitor gets it, so a window at the screen's origin would
    // show on the left one. Which of several monitors holds a capture is
    // covered by the layout tables.
    testing::TempHome home;
    testing::TestBus bus;
    TestDisplay display(3840, 1080);
    ASSERT_TRUE(display.add_monitor({"right", 1920, 0, 1920, 1080, false}));
    ASSERT_TRUE(display.add_monitor({"left", 0, 0, 1920, 1080, true}));
    ASSERT_TRUE(gtk_init_check());
    AppSettings settings = open_settings_suite("monitors", home.config_home() / "s.json");
    // A window capture on the right-hand monitor.
    auto editor = create_editor_window(AnnotationSession(solid(400, 300, 200, 30, 30)), settings);
    ::testing::internal::CaptureStderr();
    present_editor_window(*editor, LogicalRect{2000, 100, 400, 300});
    ASSERT_TRUE(run_main_loop_until([&] {
        return gtk_widget_get_mapped(GTK_WIDGET(editor->window())) &&
               !editor->geometry_line_pending();
    }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bounds=1920x1080 at (0, 0) image=400x300 at (80, 100) window=1920x1080"),
              std::string::npos)
        << err;
    // The capture shows at its own place on the right monitor; the same
    // place on the left monitor does not show it.
    EXPECT_TRUE(run_main_loop_until([&] {
        display.sync();
        return display.pixel(2100, 200) == 0xc81e1eu && display.pixel(2390, 390) == 0xc81e1eu;
    }));
    EXPECT_NE(display.pixel(180, 200), 0xc81e1eu);
    EXPECT_NE(display.pixel(2410, 200), 0xc81e1eu);  // just right of the capture
}

}  // namespace
}  // namespace vindara
