// The editor's window drawn by its own X11 presenter and by GTK must look the
// same: each case opens the same editor both ways on a private X server, does
// the same with it, and compares the whole screen read back from the server.
#include "annotation/editor/editor_presenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "annotation/editor/window.h"
#include "capture/capture_by_mode.h"
#include "capture/x11_window_painter.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/image_encoding.h"

namespace vindara {
namespace {

using testing::TestDisplay;

// The private server's screen; the full-screen cases use it as both capture size and placement, so
// the editor covers the whole read-back.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Each wait ends as soon as `done` holds; the long limit only bounds a stuck case.
bool run_main_loop_until(const std::function<bool()>& done) {
    return testing::run_main_loop_until(done, std::chrono::seconds(90));
}

// Colour everywhere and sharp edges, so that a pixel out of place shows.
RgbaImage busy_picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            // Red rises with x and green with y: for w = 1280 and x = 640, red is 640 * 255 / 1280
            // = 127.
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            // Blue alternates in 16-pixel checks: (20, 5) gives 1 + 0 = 1, so 200; (20, 20) gives
            // 1 + 1 = 2, so 60.
            p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) ? 200 : 60);
            p[3] = 255;
        }
    return image;
}

Annotation shape(AnnotationKind kind, AnnotationPoint a, AnnotationPoint b, AnnotationColor color) {
    Annotation annotation = start_annotation(kind, a, color, 6);
    // The second point becomes the far corner or end; a kind that starts with one point keeps only
    // `a`.
    if (annotation.points.size() > 1) annotation.points[1] = b;
    return annotation;
}

// Several kinds of annotation, one of them selected, so that the picture,
// the effects and the decorations all show.
void annotate(CanvasState& state) {
    AnnotationSession& session = state.session;
    session.annotations.push_back(
        shape(AnnotationKind::Rectangle, {60, 50}, {300, 200}, {0.9, 0.1, 0.1, 1}));
    session.annotations.push_back(
        shape(AnnotationKind::Arrow, {350, 80}, {600, 260}, {0.1, 0.5, 0.95, 1}));
    session.annotations.push_back(
        shape(AnnotationKind::Blur, {100, 300}, {320, 420}, {0, 0, 0, 1}));
    session.annotations.push_back(
        shape(AnnotationKind::Highlight, {420, 320}, {700, 380}, {1, 0.9, 0, 0.5}));
    Annotation text = start_annotation(AnnotationKind::Text, {80, 480}, {1, 1, 1, 1}, 6);
    text.text = "Release notes";
    session.annotations.push_back(text);
    // Selects the arrow, the second shape pushed, so selection decorations are drawn too.
    session.selection = session.annotations[1].id;
    // The annotations were changed directly, so the revision moves on; with no tool active, a drag
    // would move the selection.
    ++session.revision;
    state.tool.reset();
}

struct Case {
    const char* name;
    std::uint32_t image_width;
    std::uint32_t image_height;
    EditorRect placement;
    // Sets GTK's dark-theme preference for both drawings.
    bool dark;
    // What the user does once the window shows, before the read-back.
    enum class Then { Nothing, HoverToolButton, ShowHint, DrawRectangle } then;
};

class EditorPresenterTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check());
        // Settings live in the temporary home's config folder, fresh for each case.
        settings_ = open_settings_suite("editor-presenter", home_.config_home() / "editor.json");
    }
    void TearDown() override {
        // Puts back the process-wide switches that screen_drawn_by sets, so the next case starts
        // from default drawing and the light theme.
        keep_gtk_drawing_for_testing(false);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                     nullptr);
    }

    // Lets the window settle: nothing left for GTK or the presenter to do,
    // and everything sent drawn by the server.
    void settle() {
        // Three rounds because drawing can queue more work: each drains pending GLib work without
        // blocking, has the server process what was sent, then runs timed work for 50 ms.
        for (int round = 0; round < 3; ++round) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            display_.sync();
            testing::run_main_loop_for(std::chrono::milliseconds(50));
        }
    }

    // The screen as the user sees it, with the editor drawn one way or the
    // other.
    RgbaImage screen_drawn_by(bool gtk, const Case& c) {
        // True makes GTK draw and false the presenter; the check below confirms it through
        // presenter_ being null.
        keep_gtk_drawing_for_testing(gtk);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     c.dark ? TRUE : FALSE, nullptr);
        // The stored tool gives the editor an initial tool, though annotate then clears it; the
        // drawing case sets it again.
        settings_put_string(settings_, "annotationTool", "rectangle");
        auto editor = create_editor_window(
            AnnotationSession(busy_picture(c.image_width, c.image_height)), settings_);
        annotate(*editor->canvas_state());
        // The rectangle tool draws; with no tool a drag would move the
        // selection instead.
        if (c.then == Case::Then::DrawRectangle)
            editor->canvas_state()->tool = AnnotationTool::Rectangle;
        present_editor_window(*editor, c.placement);
        EXPECT_EQ(editor->presenter_ == nullptr, gtk) << "drawn by the wrong party";
        // Waits for the window to map and its geometry line to be written, so placement is final.
        EXPECT_TRUE(run_main_loop_until([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(editor->window())) &&
                   !editor->geometry_line_pending();
        }));
        settle();
        if (c.then == Case::Then::HoverToolButton || c.then == Case::Then::ShowHint) {
            // The third tool button; its point (6, 6) is mapped into the window, and the pointer
            // move takes those as screen coordinates, which holds for the full-screen cases that
            // hover.
            const ToolToggle& toggle = (*editor->toolbar().tool_toggles)[2];
            GtkWidget* button = toggle.button.get();
            graphene_point_t in{6, 6}, out{};
            EXPECT_TRUE(gtk_widget_compute_point(button, GTK_WIDGET(editor->window()), &in, &out));
            EXPECT_TRUE(display_.move_pointer(static_cast<int>(out.x), static_cast<int>(out.y)));
            // Waits for GTK to mark the hover, so the hovered look is on screen before the
            // read-back.
            EXPECT_TRUE(run_main_loop_until([&] {
                return (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_PRELIGHT) != 0;
            }));
            if (c.then == Case::Then::ShowHint) {
                EXPECT_TRUE(run_main_loop_until([&] {
                    return toggle.hint.popover && gtk_widget_get_mapped(toggle.hint.popover);
                }));
            }
        } else if (c.then == Case::Then::DrawRectangle) {
            CanvasState& state = *editor->canvas_state();
            const std::size_t before = state.session.annotations.size();
            // Clear of every annotation, which a press would pick instead.
            EXPECT_TRUE(display_.move_pointer(810, 540));
            EXPECT_TRUE(display_.press_button(1));
            for (int step = 1; step <= 4; ++step)
                EXPECT_TRUE(display_.move_pointer(810 + step * 40, 540 + step * 25));
            EXPECT_TRUE(display_.release_button(1));
            // Done when exactly one annotation was added and the drag has ended.
            EXPECT_TRUE(run_main_loop_until(
                [&] { return state.session.annotations.size() == before + 1 && !state.drag; }));
        }
        settle();
        CaptureOutcome shot = capture_full_screen();
        EXPECT_TRUE(shot.is_image());
        // A failed capture gives an empty image, with the failure already recorded above.
        RgbaImage image = shot.is_image() ? std::move(shot.image().image) : RgbaImage();
        // With the variable set, each side's screen is saved as a PNG named after the case and
        // side, for looking at a difference; a file that cannot be opened is skipped.
        if (const char* folder = std::getenv("VINDARA_EDITOR_SHOTS")) {
            const auto path = std::filesystem::path(folder) /
                              (std::string(c.name) + (gtk ? "-gtk.png" : "-presenter.png"));
            if (auto png = encode_capture_image(image, false)) {
                if (FILE* f = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(png->data(), 1, png->size(), f);
                    std::fclose(f);
                }
            }
        }
        // The editor goes before the screen is returned, so the second drawing starts from a bare
        // screen.
        editor.reset();
        settle();
        return image;
    }

    testing::TempHome home_;
    // One private server per case, built after the temporary home.
    TestDisplay display_{kScreenWidth, kScreenHeight};
    AppSettings settings_;
};

TEST_P(EditorPresenterTest, LooksAsGtkDrawsIt) {
    const Case& c = GetParam();
    // Both drawings go to the same display in turn, GTK first.
    const RgbaImage by_gtk = screen_drawn_by(true, c);
    const RgbaImage by_presenter = screen_drawn_by(false, c);
    ASSERT_EQ(by_gtk.width, by_presenter.width);
    ASSERT_EQ(by_gtk.height, by_presenter.height);
    std::size_t differing = 0;
    std::string first;
    // Only red, green and blue are compared; every differing pixel is counted, and the
    // post-increment records just the first one's coordinates.
    for (std::uint32_t y = 0; y < by_gtk.height; ++y)
        for (std::uint32_t x = 0; x < by_gtk.width; ++x)
            if (std::memcmp(by_gtk.pixel(x, y), by_presenter.pixel(x, y), 3) != 0 &&
                differing++ == 0)
                first = std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(differing, 0u) << "first at " << first;
}

// The cases cover a full-screen capture, a smaller one placed off the origin, one larger than the
// screen, a hovered button, a showing hint and a fresh drawing; the name becomes the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Editors, EditorPresenterTest,
    ::testing::Values(
        Case{"ScreenCapture",
             kScreenWidth,
             kScreenHeight,
             {0, 0, kScreenWidth, kScreenHeight},
             false,
             Case::Then::Nothing},
        Case{"SmallCaptureDark", 900, 560, {190, 120, 900, 560}, true, Case::Then::Nothing},
        Case{"LargerThanTheScreen", 1700, 1000, {0, 0, 1700, 1000}, false, Case::Then::Nothing},
        Case{"HoveredToolButton",
             kScreenWidth,
             kScreenHeight,
             {0, 0, kScreenWidth, kScreenHeight},
             false,
             Case::Then::HoverToolButton},
        Case{"HintShowingDark",
             kScreenWidth,
             kScreenHeight,
             {0, 0, kScreenWidth, kScreenHeight},
             true,
             Case::Then::ShowHint},
        Case{"AfterDrawingARectangle",
             900,
             560,
             {190, 120, 900, 560},
             true,
             Case::Then::DrawRectangle}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vindara
