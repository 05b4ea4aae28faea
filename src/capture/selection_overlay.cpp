#include "capture/selection_overlay.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "capture/selection_draw.h"
#include "capture/selection_geometry.h"
#include "capture/x11_overlay_presenter.h"
#include "utilities/cairo_image.h"
#include "utilities/desktop.h"
#include "utilities/display_css.h"
#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

constexpr const char* kOverlayCss =
    "window.vindara-selection { background: none; background-color: transparent; }";
constexpr guint kStylePriority = 600;

// The parts of the picture that do not move with the selection, built once
// for a widget size: handing GTK the very same nodes on every redraw lets it
// see that they did not change, so a drag repaints only around the
// selection's old and new place instead of the whole screen.
struct StillLayers {
    int width = 0;
    int height = 0;
    FramePlacement placement;
    RenderNodePtr frame;  // the frozen frame over the whole widget
    RenderNodePtr dim;    // the dim over all of it
};

// Plain aggregates: graphene's initialiser macros are C compound literals.
graphene_rect_t to_graphene(const LogicalRect& r) {
    return {{static_cast<float>(r.x), static_cast<float>(r.y)},
            {static_cast<float>(r.width), static_cast<float>(r.height)}};
}

LogicalRect to_rect(const GdkRectangle& r) {
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

// Everything the window's callbacks share. The drawing area keeps it alive as
// long as it lives, so that its handlers stay sound when the window outlives
// the overlay (it becomes the editor); run_selection_overlay keeps it alive
// until the nested loop has ended, even if the window is destroyed under it.
struct OverlayState {
    GUniquePtr<GMainLoop> loop;
    bool slot_taken = false;
    SelectionResult result;

    SelectionInput input;
    std::optional<LogicalRect> monitor_union;
    std::optional<LogicalRect> window_monitor;

    LogicalRect capture;
    double display_scale = 1.0;
    CairoSurfacePtr frame;
    StillLayers still;
    CairoContextPtr measure;  // for the size label's extents
    // Draws the window instead of GTK while the overlay runs, on X11.
    std::unique_ptr<X11OverlayPresenter> presenter;

    // Null once the widget goes, so that a late timer or key never reaches
    // a destroyed window.
    WeakRef<GtkWindow> window;
    WeakRef<GtkWidget> area;

    OverlayState() = default;
    OverlayState(const OverlayState&) = delete;
    OverlayState& operator=(const OverlayState&) = delete;

    void track(GtkWindow* w, GtkWidget* a) {
        window = WeakRef(w);
        area = WeakRef(a);
    }
};

GdkSurface* window_surface(GtkWindow* window) {
    return window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
}

std::optional<LogicalRect> monitor_of_window(GdkDisplay* display, GtkWindow* window) {
    GdkSurface* surface = window_surface(window);
    if (!display || !surface) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    return to_rect(geometry);
}

void resolve_monitor_geometry(OverlayState& state) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    if (!state.monitor_union) {
        GListModel* monitors = gdk_display_get_monitors(display);
        std::optional<LogicalRect> box;
        for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
            auto item = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(monitors, i)));
            if (!item || !GDK_IS_MONITOR(item.get())) continue;
            GdkRectangle g{};
            gdk_monitor_get_geometry(GDK_MONITOR(item.get()), &g);
            LogicalRect r = to_rect(g);
            if (!box) {
                box = r;
                continue;
            }
            const double left = std::min(box->x, r.x), top = std::min(box->y, r.y);
            const double right = std::max(box->x + box->width, r.x + r.width);
            const double bottom = std::max(box->y + box->height, r.y + r.height);
            box = LogicalRect{left, top, right - left, bottom - top};
        }
        if (box) state.monitor_union = box;
    }
    if (!state.window_monitor)
        state.window_monitor = monitor_of_window(display, state.window.get());
}

void quit_loop(OverlayState& state) {
    if (state.loop) g_main_loop_quit(state.loop.get());
}

void close_window(OverlayState& state) {
    if (GtkWindow* window = state.window.get()) gtk_window_close(window);
}

void finish_selection(OverlayState& state, const LogicalRect& selection) {
    resolve_monitor_geometry(state);
    if (std::exchange(state.slot_taken, true)) {
        quit_loop(state);
        return;
    }
    SelectionMapping mapping = map_selection_to_frame(selection, state.capture, state.monitor_union,
                                                      state.window_monitor, state.display_scale);
    if (mapping.overlay_rect.width < kMinimumSelection ||
        mapping.overlay_rect.height < kMinimumSelection || !state.window) {
        state.result = {};
        close_window(state);
    } else {
        state.result.selected =
            SelectedRegion{OwnedWindow::adopt(state.window.get()), mapping.frame_rect,
                           mapping.overlay_rect, mapping.window_rect, mapping.scale};
    }
    quit_loop(state);
}

void cancel_selection(OverlayState& state) {
    if (std::exchange(state.slot_taken, true)) {
        quit_loop(state);
        return;
    }
    state.result = {};
    close_window(state);
    quit_loop(state);
}

// The X server's time of the event `controller` is handling; none on other
// display systems, whose event times are not the server's. The overlay is on
// the default display.
std::optional<std::uint32_t> x11_event_time(GtkEventController* controller) {
    if (detect_display_backend() != DisplayBackend::X11) return std::nullopt;
    const std::uint32_t time = gtk_event_controller_get_current_event_time(controller);
    if (time == GDK_CURRENT_TIME) return std::nullopt;
    return time;
}

// `source` handles the key or button that made the decision.
void carry_out(OverlayState& state, const SelectionDecision& decision, GtkEventController* source) {
    const bool first = !state.slot_taken;
    switch (decision.kind) {
        case SelectionDecision::Kind::Finish:
            finish_selection(state, decision.selection);
            break;
        case SelectionDecision::Kind::Cancel:
            cancel_selection(state);
            break;
        case SelectionDecision::Kind::None:
            return;
    }
    if (first) state.result.ending_input_time = x11_event_time(source);
}

OverlayScene overlay_scene(OverlayState& state, int width, int height) {
    resolve_monitor_geometry(state);
    OverlayScene scene;
    scene.frame = state.frame.get();
    scene.selection = normalized_selection(state.input.state);
    FramePlacementInput placement;
    placement.capture = state.capture;
    placement.display_scale = state.display_scale;
    placement.monitor_union = state.monitor_union;
    placement.window_monitor = state.window_monitor;
    placement.widget_width = width;
    placement.widget_height = height;
    placement.surface_width = cairo_image_surface_get_width(state.frame.get());
    placement.surface_height = cairo_image_surface_get_height(state.frame.get());
    GtkWidget* area = state.area.get();
    placement.widget_scale_factor = area ? gtk_widget_get_scale_factor(area) : 1;
    scene.placement = place_frame(placement);
    return scene;
}

void draw_overlay(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    auto& state = *static_cast<OverlayState*>(data);
    draw_selection_overlay(cr, width, height, overlay_scene(state, width, height));
}

const StillLayers& still_layers(OverlayState& state, int width, int height,
                                const FramePlacement& placement) {
    StillLayers& still = state.still;
    if (still.frame && still.width == width && still.height == height &&
        still.placement == placement)
        return still;
    const graphene_rect_t whole = {{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
    still.frame.reset(gsk_cairo_node_new(&whole));
    CairoContextPtr cr(gsk_cairo_node_get_draw_context(still.frame.get()));
    paint_frozen_frame(cr.get(), state.frame.get(), placement);
    const GdkRGBA dim{0, 0, 0, static_cast<float>(kDimAlpha)};
    still.dim.reset(gsk_color_node_new(&dim, &whole));
    still.width = width;
    still.height = height;
    still.placement = placement;
    return still;
}

cairo_t* measuring_context(OverlayState& state) {
    if (!state.measure) {
        CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
        state.measure.reset(cairo_create(surface.get()));
    }
    return state.measure.get();
}

void on_pressed(GtkGestureDrag*, double x, double y, gpointer data) {
    auto& state = *static_cast<OverlayState*>(data);
    selection_pressed(state.input, x, y);
}

// A drag gesture rather than a click gesture: a click gesture gives up once
// the pointer moves further than a double-click distance, and its release
// would never arrive at the end of a drag.
void on_released(GtkGestureDrag* gesture, double dx, double dy, gpointer data) {
    auto& state = *static_cast<OverlayState*>(data);
    double x = 0, y = 0;
    gtk_gesture_drag_get_start_point(gesture, &x, &y);
    carry_out(state, selection_released(state.input, x + dx, y + dy),
              GTK_EVENT_CONTROLLER(gesture));
}

void on_motion(GtkEventControllerMotion*, double x, double y, gpointer data) {
    auto& state = *static_cast<OverlayState*>(data);
    GtkWidget* area = state.area.get();
    if (!state.input.handle_drag && area) {
        gtk_widget_set_cursor_from_name(
            area, cursor_for_zone(resizable_zone_at(state.input.state, x, y)));
    }
    selection_moved(state.input, x, y);
    if (state.presenter && state.presenter->painting())
        state.presenter->queue_frame();
    else if (area)
        gtk_widget_queue_draw(area);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType,
                        gpointer data) {
    auto& state = *static_cast<OverlayState*>(data);
    OverlayKey key = OverlayKey::Other;
    switch (keyval) {
        case GDK_KEY_Escape:
            key = OverlayKey::Escape;
            break;
        case GDK_KEY_space:
        case GDK_KEY_Return:
        case GDK_KEY_KP_Space:
        case GDK_KEY_KP_Enter:
            key = OverlayKey::Confirm;
            break;
        default:
            break;
    }
    KeyDecision answer = selection_key_pressed(state.input, key);
    carry_out(state, answer.decision, GTK_EVENT_CONTROLLER(controller));
    return answer.handled;
}

void log_overlay_geometry(OverlayState& state) {
    GtkWidget* area = state.area.get();
    int width = area ? gtk_widget_get_width(area) : 0;
    int height = area ? gtk_widget_get_height(area) : 0;
    std::optional<PixelBox> monitor;
    if (auto m = monitor_of_window(gdk_display_get_default(), state.window.get())) {
        monitor = PixelBox{static_cast<int>(m->x), static_cast<int>(m->y),
                           static_cast<int>(m->width), static_cast<int>(m->height)};
    }
    std::string line =
        overlay_geometry_line(state.capture, state.display_scale, width, height, monitor);
    std::fputs(line.c_str(), stderr);
}

void default_size(GtkWindow* window, const LogicalRect& capture) {
    int width = clamp_to_int32(capture.width), height = clamp_to_int32(capture.height);
    if (GdkDisplay* display = gdk_display_get_default()) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) > 0) {
            auto first = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(monitors, 0)));
            if (first && GDK_IS_MONITOR(first.get())) {
                GdkRectangle g{};
                gdk_monitor_get_geometry(GDK_MONITOR(first.get()), &g);
                width = g.width;
                height = g.height;
            }
        }
    }
    gtk_window_set_default_size(window, width, height);
}

void snapshot_overlay(GtkWidget* widget, GtkSnapshot* snapshot);

// A drawing area that hands GTK its picture as separate render nodes, so
// that GTK can tell which of them a change of the selection touched.
struct VindaraSelectionArea {
    GtkDrawingArea parent_instance;
};

struct VindaraSelectionAreaClass {
    GtkDrawingAreaClass parent_class;
};

G_DEFINE_TYPE(VindaraSelectionArea, vindara_selection_area, GTK_TYPE_DRAWING_AREA)

void vindara_selection_area_init(VindaraSelectionArea*) {}

void vindara_selection_area_class_init(VindaraSelectionAreaClass* area_class) {
    GTK_WIDGET_CLASS(area_class)->snapshot = snapshot_overlay;
}

constexpr const char* kStateKey = "vindara-overlay-state";

OverlayState* overlay_state_of(GtkWidget* widget) {
    auto* owner =
        static_cast<std::shared_ptr<OverlayState>*>(g_object_get_data(G_OBJECT(widget), kStateKey));
    return owner ? owner->get() : nullptr;
}

// The picture as render nodes: the still frame and dim, the frame again
// inside the selection, and the decorations in a node of their own extent.
// Without the frame the draw function paints everything, as a plain drawing
// area would.
void snapshot_overlay(GtkWidget* widget, GtkSnapshot* snapshot) {
    OverlayState* state = overlay_state_of(widget);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    std::optional<OverlayScene> scene;
    if (state && state->frame && width > 0 && height > 0)
        scene = overlay_scene(*state, width, height);
    if (!scene || !scene->placement) {
        GTK_WIDGET_CLASS(vindara_selection_area_parent_class)->snapshot(widget, snapshot);
        return;
    }
    const StillLayers& still = still_layers(*state, width, height, *scene->placement);
    gtk_snapshot_append_node(snapshot, still.frame.get());
    gtk_snapshot_append_node(snapshot, still.dim.get());

    const std::optional<LogicalRect> clear = clear_area(scene->selection, width, height);
    if (!clear) return;
    if (clear->width > 0 && clear->height > 0) {
        const graphene_rect_t inside = to_graphene(*clear);
        gtk_snapshot_push_clip(snapshot, &inside);
        gtk_snapshot_append_node(snapshot, still.frame.get());
        gtk_snapshot_pop(snapshot);
    }
    const graphene_rect_t extents =
        to_graphene(selection_decoration_extents(measuring_context(*state), *clear));
    CairoContextPtr cr(gtk_snapshot_append_cairo(snapshot, &extents));
    draw_selection_decorations(cr.get(), *clear);
}

}  // namespace

std::optional<SelectionResult> run_selection_overlay(const CapturedImage& frame,
                                                     const OverlayTimings& timings,
                                                     OverlayDrawing drawing) {
    auto state = std::make_shared<OverlayState>();
    if (!frame.monitors.empty()) {
        const CaptureMonitor& m = frame.monitors.front();
        state->capture = m.rect;
        state->display_scale = m.scale > 0 ? m.scale : 1.0;
    } else {
        state->capture = {0, 0, static_cast<double>(frame.image.width),
                          static_cast<double>(frame.image.height)};
    }
    if (!(state->capture.width >= 2 && state->capture.height >= 2)) return std::nullopt;
    if (!gtk_init_check()) return std::nullopt;

    state->loop.reset(g_main_loop_new(nullptr, FALSE));
    state->frame = frozen_frame_surface(frame.image);

    GtkWidget* window_widget = gtk_window_new();
    GtkWindow* window = GTK_WINDOW(window_widget);
    gtk_window_set_title(window, "Vindara");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_modal(window, TRUE);
    gtk_widget_add_css_class(window_widget, "vindara-selection");
    install_display_css(kOverlayCss, kStylePriority);
    default_size(window, state->capture);
    gtk_window_fullscreen(window);

    GtkWidget* area = GTK_WIDGET(g_object_new(vindara_selection_area_get_type(), nullptr));
    gtk_widget_set_focusable(area, TRUE);
    gtk_widget_set_cursor_from_name(area, "crosshair");
    state->track(window, area);
    // The area owns a reference to the shared state for as long as it lives.
    g_object_set_data_full(G_OBJECT(area), kStateKey,
                           std::make_unique<std::shared_ptr<OverlayState>>(state).release(),
                           [](gpointer p) {
                               std::unique_ptr<std::shared_ptr<OverlayState>> owner(
                                   static_cast<std::shared_ptr<OverlayState>*>(p));
                           });
    OverlayState* raw = state.get();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_overlay, raw, nullptr);

    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion", G_CALLBACK(on_motion), raw);
    gtk_widget_add_controller(area, motion);

    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(on_pressed), raw);
    g_signal_connect(drag, "drag-end", G_CALLBACK(on_released), raw);
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drag));

    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), raw);
    gtk_widget_add_controller(area, keys);

    gtk_window_set_child(window, area);
    gtk_widget_grab_focus(area);
    gtk_window_present(window);
    if (drawing == OverlayDrawing::Painter) {
        state->presenter =
            X11OverlayPresenter::take_over(window, area, [raw](int width, int height) {
                return std::optional<OverlayScene>(overlay_scene(*raw, width, height));
            });
    }

    // Both timers go when the overlay ends: a late one must not reach a
    // window that the receiver has since closed or turned into the editor.
    SourceHandle geometry_timer = add_timeout(timings.geometry_log_ms, [raw] {
        // Due in the same turn of the loop as the key that ended the
        // overlay: the window is gone, there is nothing to tell.
        if (!raw->slot_taken) log_overlay_geometry(*raw);
        return false;
    });
    SourceHandle cancel_timer = add_timeout(timings.timeout_ms, [raw] {
        cancel_selection(*raw);
        quit_loop(*raw);
        return false;
    });

    g_main_loop_run(state->loop.get());

    geometry_timer.reset();
    cancel_timer.reset();
    // The window stays open for the editor, which GTK draws.
    state->presenter.reset();
    return std::move(state->result);
}

}  // namespace vindara
