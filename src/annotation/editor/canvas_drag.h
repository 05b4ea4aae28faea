#pragma once
// The canvas's state and what the pointer does to the document: a press
// starts a shape, a crop, a move or a resize, or picks an annotation; motion
// follows it; the release finishes it. Plain data and functions over it; the
// canvas widget only maps its events here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "annotation/annotation_geometry.h"
#include "annotation/annotation_session.h"
#include "settings/app_settings.h"

namespace vindara {

// What the pointer is doing between a press and its release.
struct CanvasDrag {
    enum class Kind : std::uint8_t { Creating = 0, Moving = 1, Resizing = 2, Cropping = 3 };
    Kind kind = Kind::Creating;
    // Creating: the shape being drawn (not yet in the session). Moving and
    // Resizing: the annotation as it was at the press, so that every step
    // starts from it and rounding never accumulates.
    Annotation annotation;
    AnnotationPoint press;
    SelectionHandle handle = SelectionHandle::TopLeft;
    bool moved = false;
};

// The text being typed.
struct TextEdit {
    std::string text;
    AnnotationPoint anchor;   // the left end of the baseline
    std::size_t cursor = 0;   // in characters (Unicode scalar values)
};

using RedrawCallback = std::shared_ptr<const std::function<void()>>;

// One editor's canvas. Shared (by shared_ptr) between the canvas widget's
// handlers, the window and the toolbar. Calling the redraw callback can
// re-enter the canvas (the toolbar's toggles commit a tool and redraw again),
// so no code keeps a reference into this state across such a call.
struct CanvasState {
    CanvasState(AnnotationSession session, const AppSettings& settings);

    AnnotationSession session;
    std::optional<CanvasDrag> drag;
    std::optional<TextEdit> text_edit;
    RedrawCallback redraw;
    std::optional<AnnotationTool> tool;  // none: selection mode
    const AppSettings* settings;
};

// The tool an editor starts with: annotationTool, with Pen for an absent or
// unknown name and for crop.
AnnotationTool initial_canvas_tool(const AppSettings& settings);

// Calls the redraw callback, if any, through its own reference, so that the
// callback may be replaced or removed while it runs.
void call_redraw(CanvasState& state);

// Adds a finished annotation as one undoable step, selects it, ends the
// tool's gesture and redraws.
void add_finished_annotation(CanvasState& state, Annotation annotation);

// The whole image scaled to fit a widget and centred in it.
struct CanvasMapping {
    double scale = 0;
    double offset_x = 0;
    double offset_y = 0;
};
// None when the image or the widget has no area.
std::optional<CanvasMapping> fit_image_to_widget(double widget_width, double widget_height,
                                                 double image_width, double image_height);
AnnotationPoint widget_to_image(const CanvasMapping& mapping, double wx, double wy);

// How close (image pixels) a press must be to grab a handle: 6 screen pixels
// and 1.5 image pixels.
double handle_grab_radius(double scale);

// Pointer press with every tool but text.
void canvas_drag_begin(CanvasState& state, AnnotationPoint point, double scale);
// Pointer press with the text tool: true when a handle or the body of the
// selected annotation was grabbed.
bool canvas_grab_selected(CanvasState& state, AnnotationPoint point, double scale);
void canvas_drag_update(CanvasState& state, AnnotationPoint point);
void canvas_drag_end(CanvasState& state);

// What a press on the canvas widget asks of the widget after it changed the
// state.
struct CanvasPressResult {
    bool focus_canvas = false;  // a text edit started: the canvas takes the keyboard
};
// The press handler: commits a text being typed, then starts a text edit, a
// grab or a drag at the widget point. Presses outside the image only commit.
CanvasPressResult canvas_press(CanvasState& state, double widget_width, double widget_height,
                               double wx, double wy);
// The motion handler: the widget point clamped onto the image, then a drag
// step. Nothing when the image has no area.
void canvas_motion(CanvasState& state, double widget_width, double widget_height, double wx,
                   double wy);

bool canvas_apply_crop(CanvasState& state);
void canvas_undo(CanvasState& state);
void canvas_redo(CanvasState& state);
// A fresh document on `image`: annotations, history, selection, crop, drag
// and typed text are gone; the tool stays.
void canvas_reset_image(CanvasState& state, RgbaImage image);
// Makes `tool` current (committing a text being typed first) and redraws.
void canvas_choose_tool(CanvasState& state, std::optional<AnnotationTool> tool);

}  // namespace vindara
