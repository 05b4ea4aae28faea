#pragma once
// The inline editor's frame: a drawing area under the canvas and the bars
// that shows the rest of the frozen capture around the image, dimmed, with
// a frame and eight handles. Dragging an edge or a corner cuts the image
// again from the full capture and starts the document over on it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "annotation/editor/canvas_drag.h"
#include "annotation/editor/frame_resize.h"
#include "utilities/cairo_image.h"

namespace vindara {

// The uncropped capture and the part of it the editor shows.
struct FrameState {
    RgbaImage full;
    CairoSurfacePtr surface;  // of `full`, made once
    LogicalRect crop;         // capture pixels
    double scale = 1;         // capture pixels per window unit, at least 0.0001
};

// What the frame area's handlers share. The widgets belong to the window.
struct FrameArea {
    std::shared_ptr<FrameState> frame;  // none: nothing drawn, nothing dragged
    FrameGesture gesture;
    std::shared_ptr<std::optional<LogicalRect>> image_rect;
    LogicalRect bounds;
    std::weak_ptr<CanvasState> state;
    GtkWidget* area = nullptr;
    GtkWidget* canvas = nullptr;
    GtkWidget* tool_bar = nullptr;
    GtkWidget* action_bar = nullptr;
    // Lays the canvas and the bars out around a new image rectangle; empty
    // once the editor is disposed.
    std::function<void(const LogicalRect&)> relayout;
};

// The drawing area, drawn from `frame` (which it keeps).
GtkWidget* build_frame_area(const std::shared_ptr<FrameArea>& frame);

// Gives the frame its full capture and makes its edges draggable.
void set_frame_capture(const std::shared_ptr<FrameArea>& frame, RgbaImage full, LogicalRect crop,
                       double scale);

// Paints the capture around the image, the dimming, the frame and its
// handles into a widget of that size and scale factor.
void draw_editor_frame(cairo_t* cr, const FrameArea& frame, int scale_factor, int width,
                       int height);

// Cuts the image for the new rectangle from the full capture, starts the
// document over on it and lays the editor out with it. False (and nothing
// changed) when the rectangle cuts no pixel.
bool resize_editor_frame(FrameArea& frame, const LogicalRect& next);

}  // namespace vindara
