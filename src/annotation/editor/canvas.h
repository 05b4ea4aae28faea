#pragma once
// The canvas widget: shows the document scaled to fit and turns pointer and
// key input into changes of its CanvasState. The widget hands GTK its
// picture as tiles that survive between frames, so a redraw during a drag
// repaints only around what moved.

#include <gtk/gtk.h>

#include <memory>

#include "annotation/editor/canvas_drag.h"
#include "annotation/editor/canvas_drawing.h"

namespace vindara {

struct Canvas {
    GtkWidget* widget = nullptr;  // floating until put into a container
    std::shared_ptr<CanvasState> state;
};

// A focusable drawing area on a new document, with its handlers.
Canvas build_canvas(AnnotationSession session, const AppSettings& settings);

// Stops the canvas from drawing and from reacting to keys and the pointer.
void detach_canvas(GtkWidget* canvas);

// Removes every event controller of a widget.
void remove_event_controllers(GtkWidget* widget);

}  // namespace vindara
