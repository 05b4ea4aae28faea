/*
 * Wires a GTK drawing area to a shared FrameArea so that the capture around the editor's image can
 * be shown and its frame dragged. Each handler (the draw func, the three drag signals and pointer
 * motion) gets its own heap copy of the shared_ptr, which GLib frees when that handler goes, so
 * the FrameArea lives as long as any of them. set_frame_capture installs the full capture and, on
 * its first call, connects the gesture. A drag hides the canvas and bars and moves the gesture's
 * preview. On release, resize_editor_frame cuts a new crop, resets the canvas and calls relayout.
 */
#include "annotation/editor/frame_area.h"

#include <algorithm>
#include <utility>

#include "annotation/annotation_session.h"
#include "utilities/handle_zones.h"

namespace vindara {
namespace {

using FramePtr = std::shared_ptr<FrameArea>;

// `data` is a FramePtr* made by new_frame_ref, so two dereferences reach the FrameArea.
FrameArea& frame_of(gpointer data) {
    return **static_cast<FramePtr*>(data);
}

// Deletes the box made by new_frame_ref, dropping one reference. The defaulted GClosure parameter
// lets it serve as the signal destroy notify here and, through the lambda in build_frame_area, as
// a GDestroyNotify.
void free_frame_ref(gpointer data, GClosure* = nullptr) {
    std::unique_ptr<FramePtr> owned(static_cast<FramePtr*>(data));
}

// Each connection gets its own boxed reference. GLib owns it from here and frees it with
// free_frame_ref.
gpointer new_frame_ref(const FramePtr& frame) {
    return std::make_unique<FramePtr>(frame).release();
}

// While a drag runs the user sees only the capture and the frame.
void show_editor_parts(FrameArea& frame, bool shown) {
    // Opacity rather than visibility keeps the widgets in the layout. Null widgets are skipped.
    for (GtkWidget* widget : {frame.canvas, frame.tool_bar, frame.action_bar})
        if (widget) gtk_widget_set_opacity(widget, shown ? 1.0 : 0.0);
}

void on_motion(GtkEventControllerMotion*, double x, double y, gpointer data) {
    FrameArea& frame = frame_of(data);
    // During a drag, on_drag_begin has already set the zone's cursor. Before the image rectangle
    // is known there is nothing to hit.
    if (frame.gesture.drag || !*frame.image_rect) return;
    const std::string_view cursor = resize_zone_cursor(find_resize_zone(*frame.image_rect, x, y));
    gtk_widget_set_cursor_from_name(frame.area, std::string(cursor).c_str());
}

void on_drag_begin(GtkGestureDrag*, double x, double y, gpointer data) {
    FrameArea& frame = frame_of(data);
    // A press outside every zone leaves the gesture idle and hides nothing.
    if (!frame_drag_begin(frame.gesture, *frame.image_rect, x, y)) return;
    show_editor_parts(frame, false);
    gtk_widget_set_cursor_from_name(
        frame.area, std::string(resize_zone_cursor(frame.gesture.drag->zone)).c_str());
    gtk_widget_queue_draw(frame.area);
}

void on_drag_update(GtkGestureDrag*, double dx, double dy, gpointer data) {
    FrameArea& frame = frame_of(data);
    // Redraws only when the preview changed. A move that gives the same rectangle, or one too
    // small, leaves it and skips the repaint.
    if (frame_drag_update(frame.gesture, dx, dy, frame.bounds)) gtk_widget_queue_draw(frame.area);
}

void on_drag_end(GtkGestureDrag*, double dx, double dy, gpointer data) {
    FrameArea& frame = frame_of(data);
    // A drag that never started on a zone ends here without touching visibility or the cursor.
    if (!frame.gesture.drag) return;
    // frame_drag_end returns none when nothing valid differs from the start rectangle. The parts
    // are shown again either way.
    if (std::optional<LogicalRect> next = frame_drag_end(frame.gesture, dx, dy, frame.bounds))
        resize_editor_frame(frame, *next);
    show_editor_parts(frame, true);
    gtk_widget_set_cursor_from_name(frame.area, "default");
    gtk_widget_queue_draw(frame.area);
}

// Runs once per FrameArea, on the first set_frame_capture. It reacts to the primary button only,
// and each of the four handlers holds its own reference.
void connect_frame_resize_gesture(const FramePtr& frame) {
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    g_signal_connect_data(drag, "drag-begin", G_CALLBACK(on_drag_begin), new_frame_ref(frame),
                          free_frame_ref, GConnectFlags{});
    g_signal_connect_data(drag, "drag-update", G_CALLBACK(on_drag_update), new_frame_ref(frame),
                          free_frame_ref, GConnectFlags{});
    g_signal_connect_data(drag, "drag-end", G_CALLBACK(on_drag_end), new_frame_ref(frame),
                          free_frame_ref, GConnectFlags{});
    gtk_widget_add_controller(frame->area, GTK_EVENT_CONTROLLER(drag));

    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect_data(motion, "motion", G_CALLBACK(on_motion), new_frame_ref(frame),
                          free_frame_ref, GConnectFlags{});
    gtk_widget_add_controller(frame->area, motion);
}

}  // namespace

// The draw func gets its own reference, which GTK frees through the lambda when the area drops the
// func. The area must be built before the first set_frame_capture for the gesture to be connected.
GtkWidget* build_frame_area(const FramePtr& frame) {
    GtkWidget* area = gtk_drawing_area_new();
    frame->area = area;
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        +[](GtkDrawingArea* widget, cairo_t* cr, int width, int height, gpointer data) {
            draw_editor_frame(cr, frame_of(data), gtk_widget_get_scale_factor(GTK_WIDGET(widget)),
                              width, height);
        },
        new_frame_ref(frame), +[](gpointer data) { free_frame_ref(data); });
    return area;
}

void set_frame_capture(const FramePtr& frame, RgbaImage full, LogicalRect crop, double scale) {
    // Whether a capture was already set decides if the gesture still has to be connected. Later
    // calls only replace the state.
    const bool first = !frame->frame;
    auto state = std::make_shared<FrameState>();
    // The surface is made before `full` is moved into the state.
    state->surface = image_to_cairo_surface(full);
    state->full = std::move(full);
    state->crop = crop;
    // The clamp keeps the scale positive, because draw_editor_frame may use it as the
    // pixels-per-unit fallback and divide by it.
    state->scale = std::max(scale, 0.0001);
    frame->frame = std::move(state);
    if (first && frame->area) connect_frame_resize_gesture(frame);
    if (frame->area) gtk_widget_queue_draw(frame->area);
}

void draw_editor_frame(cairo_t* cr, const FrameArea& frame, int scale_factor, int width,
                       int height) {
    // Nothing is drawn until both a capture and an image rectangle exist.
    if (!frame.frame || !*frame.image_rect) return;
    const FrameState& state = *frame.frame;
    const LogicalRect image = **frame.image_rect;
    cairo_surface_t* surface = state.surface.get();
    const int sw = cairo_image_surface_get_width(surface);
    const int sh = cairo_image_surface_get_height(surface);

    // For example, a 3840x2160 surface over a 1920x1080 widget gives o = 2 capture pixels per
    // unit.
    const double o = frame_pixels_per_unit(width, height, sw, sh, state.scale);
    if (o > 0) {
        cairo_save(cr);
        // The crop's origin lands on the image rectangle's origin.
        cairo_translate(cr, image.x - state.crop.x / o, image.y - state.crop.y / o);
        // For example, with o = 2, crop.x = 200 and image.x = 100, the x translation is 100 - 100
        // = 0. Capture pixel 200 then lands at unit 100, the image's left edge.
        cairo_scale(cr, 1 / o, 1 / o);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
        // For example, with scale factor 2 and o = 2, one capture pixel is one device pixel, so no
        // smoothing is used.
        cairo_pattern_set_filter(pattern, frame_draw_nearest(sw, sh, o, scale_factor)
                                              ? CAIRO_FILTER_NEAREST
                                              : CAIRO_FILTER_BEST);
        cairo_set_source(cr, pattern);
        // cairo_set_source holds its own reference, so the pattern can be released before
        // painting.
        cairo_pattern_destroy(pattern);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // During a drag the preview rectangle is dimmed and framed instead of the image rectangle.
    const LogicalRect f = frame.gesture.preview.value_or(image);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    // All bands go into one path and are filled once.
    for (const LogicalRect& band : frame_dim_bands(f, width, height))
        cairo_rectangle(cr, band.x, band.y, band.width, band.height);
    cairo_fill(cr);

    cairo_set_source_rgba(cr, 0.24, 0.58, 0.98, 1);
    cairo_set_line_width(cr, 1);
    // The half-unit offset puts the 1-unit line on whole pixels just outside f.
    cairo_rectangle(cr, f.x - 0.5, f.y - 0.5, f.width + 1, f.height + 1);
    cairo_stroke(cr);

    // The handles sit on f grown by 4.5 on each side. That is the same outset frame_resize uses
    // for hit zones, so the handles lie where the drags start.
    for (const LogicalRect& handle :
         selection_handle_positions({f.x - 4.5, f.y - 4.5, f.width + 9, f.height + 9}))
        cairo_rectangle(cr, handle.x, handle.y, handle.width, handle.height);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
}

bool resize_editor_frame(FrameArea& frame, const LogicalRect& next) {
    // Returns false with nothing changed when there is no capture, no image rectangle or no cut,
    // or when the canvas is gone.
    if (!frame.frame || !*frame.image_rect) return false;
    FrameState& state = *frame.frame;
    const std::optional<LogicalRect> cut = frame_crop_rect(
        next, **frame.image_rect, state.crop, state.scale, state.full.width, state.full.height);
    if (!cut) return false;
    std::shared_ptr<CanvasState> canvas = frame.state.lock();
    if (!canvas) return false;
    // frame_crop_rect returns whole pixels inside the capture, so these casts are exact.
    RgbaImage image = copy_region(
        state.full, static_cast<std::uint32_t>(cut->x), static_cast<std::uint32_t>(cut->y),
        static_cast<std::uint32_t>(cut->width), static_cast<std::uint32_t>(cut->height));
    // The crop is stored before the reset, so later drags map from the new crop.
    state.crop = *cut;
    // The annotations were placed on the old image; re-framing starts over.
    canvas_reset_image(*canvas, std::move(image));
    // relayout is empty once the editor is disposed; then nothing is laid out.
    if (frame.relayout) frame.relayout(next);
    return true;
}

}  // namespace vindara
