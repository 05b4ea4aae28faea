// An inline editor's frame on a private X server, dragged through XTest as
// a user would: the image is cut again from the full capture and the
// document starts over on it.
#include <gtest/gtest.h>

#include "annotation/editor/window.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"

namespace vindara {
namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Every pixel tells where it came from, so a cut can be checked exactly.
RgbaImage position_image(std::uint32_t w, std::uint32_t h) {
    RgbaImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
            p[3] = 255;
        }
    return image;
}

LogicalRect bounds_in_window(GtkWidget* widget, GtkWidget* window) {
    graphene_rect_t r{};
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, window, &r));
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

class InlineFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("GSK_RENDERER", "cairo");
        env_.set("GSETTINGS_BACKEND", "memory");
        ASSERT_TRUE(gtk_init_check());
        settings_ = open_settings_suite("inline-frame", home_.config_home() / "editor.json");
        full_ = position_image(kScreenWidth, kScreenHeight);

        // As a region capture leaves it: a full-screen window showing the
        // 400 x 300 selection at (200, 150), scale 1.
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), kScreenWidth, kScreenHeight);
        gtk_window_fullscreen(GTK_WINDOW(window));
        const LogicalRect bounds{0, 0, kScreenWidth, kScreenHeight};
        AnnotationSession session(copy_region(full_, 200, 150, 400, 300));
        editor_ = build_editor_window(OwnedWindow::adopt(GTK_WINDOW(window)), bounds,
                                      std::move(session), settings_);
        attach_inline_frame(*editor_, full_, LogicalRect{200, 150, 400, 300}, 1);
        present_editor_window(*editor_, LogicalRect{200, 150, 400, 300});
        ASSERT_TRUE(wait_for([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(editor_->window())) &&
                   gtk_widget_get_width(GTK_WIDGET(editor_->window())) == kScreenWidth &&
                   !editor_->geometry_line_pending();
        }));
        ASSERT_EQ(editor_->image_rect(), (LogicalRect{200, 150, 400, 300}));

        // Something to lose: two shapes and their history.
        CanvasState& state = *editor_->canvas_state();
        for (double x : {20.0, 120.0}) {
            push_undo_snapshot(state.session, make_snapshot(state.session));
            Annotation box = start_annotation(AnnotationKind::Rectangle, {x, 20}, {1, 0, 0, 1}, 4);
            box.points = {{x, 20}, {x + 60, 80}};
            state.session.annotations.push_back(box);
        }
        call_redraw(state);
    }

    bool wait_for(const std::function<bool()>& done) {
        return testing::run_main_loop_until(done, std::chrono::seconds(90));
    }

    // Moves the pointer and waits until the window has seen it.
    void move_to(int x, int y) {
        ASSERT_TRUE(display_.move_pointer(x, y));
        display_.sync();
        testing::run_main_loop_for(std::chrono::milliseconds(30));
    }

    const FrameArea& frame() const { return *editor_->frame(); }

    testing::TempHome home_;
    testing::ScopedEnv env_;
    testing::TestDisplay display_{kScreenWidth, kScreenHeight};
    AppSettings settings_;
    RgbaImage full_;
    std::unique_ptr<EditorWindow> editor_;
};

TEST_F(InlineFrame, DraggingTheRightEdgeCutsAgainAndStartsTheDocumentOver) {
    // The frame's right edge runs at x = 604.5; the handle is under the
    // pointer here, outside the canvas.
    move_to(603, 300);
    EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(frame().area)), "ew-resize");
    ASSERT_TRUE(display_.press_button(1));
    for (int x = 623; x <= 703; x += 20) move_to(x, 300);
    ASSERT_TRUE(wait_for([&] {
        return frame().gesture.preview == LogicalRect{200, 150, 500, 300};
    }));
    // While dragging only the capture and the frame show.
    EXPECT_EQ(gtk_widget_get_opacity(editor_->canvas()), 0.0);
    EXPECT_EQ(gtk_widget_get_opacity(editor_->toolbar().action_bar), 0.0);
    ASSERT_TRUE(display_.release_button(1));
    display_.sync();
    ASSERT_TRUE(wait_for([&] { return !frame().gesture.drag; }));

    const CanvasState& state = *editor_->canvas_state();
    const RgbaImage& image = *state.session.base_image;
    EXPECT_EQ(image.width, 500u);
    EXPECT_EQ(image.height, 300u);
    EXPECT_EQ(image.pixels, copy_region(full_, 200, 150, 500, 300).pixels);
    EXPECT_TRUE(state.session.annotations.empty());
    EXPECT_TRUE(state.session.undo.empty());
    EXPECT_TRUE(state.session.redo.empty());
    EXPECT_EQ(frame().frame->crop, (LogicalRect{200, 150, 500, 300}));
    EXPECT_EQ(editor_->image_rect(), (LogicalRect{200, 150, 500, 300}));
    EXPECT_EQ(gtk_widget_get_opacity(editor_->canvas()), 1.0);

    // The canvas covers the new image and the bars sit beside it.
    GtkWidget* window = GTK_WIDGET(editor_->window());
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_width(editor_->canvas()) == 500; }));
    EXPECT_EQ(bounds_in_window(editor_->canvas(), window), (LogicalRect{200, 150, 500, 300}));
    const LogicalRect tools = bounds_in_window(editor_->toolbar().tool_bar, window);
    const LogicalRect actions = bounds_in_window(editor_->toolbar().action_bar, window);
    EXPECT_GE(tools.x, 700);
    EXPECT_GE(actions.y, 450);
}

TEST_F(InlineFrame, ReleasingWhereTheDragStartedChangesNothing) {
    move_to(603, 300);
    ASSERT_TRUE(display_.press_button(1));
    move_to(680, 300);
    ASSERT_TRUE(wait_for([&] {
        return frame().gesture.preview != LogicalRect{200, 150, 400, 300};
    }));
    move_to(603, 300);
    ASSERT_TRUE(display_.release_button(1));
    display_.sync();
    ASSERT_TRUE(wait_for([&] { return !frame().gesture.drag; }));

    const CanvasState& state = *editor_->canvas_state();
    EXPECT_EQ(state.session.annotations.size(), 2u);
    EXPECT_EQ(state.session.undo.size(), 2u);
    EXPECT_EQ(state.session.base_image->width, 400u);
    EXPECT_EQ(editor_->image_rect(), (LogicalRect{200, 150, 400, 300}));
    EXPECT_EQ(gtk_widget_get_opacity(editor_->canvas()), 1.0);
}

}  // namespace
}  // namespace vindara
