#pragma once
// The canvas widget: shows the document scaled to fit and turns pointer and
// key input into changes of its CanvasState. The widget hands GTK its
// picture as tiles that survive between frames, so a redraw during a drag
// repaints only around what moved.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "annotation/editor/canvas_drag.h"
#include "annotation/editor/canvas_drawing.h"

namespace vindara {

struct RenderNodeUnref {
    void operator()(GskRenderNode* node) const { gsk_render_node_unref(node); }
};
using RenderNodePtr = std::unique_ptr<GskRenderNode, RenderNodeUnref>;

struct Canvas {
    GtkWidget* widget = nullptr;  // floating until put into a container
    std::shared_ptr<CanvasState> state;
};

// A focusable drawing area on a new document, with its handlers.
Canvas build_canvas(AnnotationSession session, const AppSettings& settings);

// The canvas's state, or null once the widget has none (disposed).
std::shared_ptr<CanvasState> canvas_state_of(GtkWidget* canvas);

// Asks for the canvas to be drawn again: of GTK, and of whoever else draws
// it (the X11 presenter) through the hook below.
void queue_canvas_draw(GtkWidget* canvas);
// What queue_canvas_draw calls besides GTK; an empty hook removes it.
void set_canvas_draw_hook(GtkWidget* canvas, std::function<void()> hook);

// Stops the canvas from drawing and from reacting to keys and the pointer.
void detach_canvas(GtkWidget* canvas);

// Removes every event controller of a widget.
void remove_event_controllers(GtkWidget* widget);

// Paints the canvas into `cr` as GTK would show it, for the X11 presenter
// and for tests.
void paint_canvas(GtkWidget* canvas, cairo_t* cr, int width, int height);

// For the X11 presenter: brings the picture up to date and returns the part
// of the canvas (widget pixels) that differs from what it showed at the last
// call: where the document changed and where the decorations were and are;
// the whole canvas at the first call and after a change of size. GTK's own
// tiles of the changed part are dropped too, should GTK draw again.
PixelArea take_canvas_damage(GtkWidget* canvas);

}  // namespace vindara
