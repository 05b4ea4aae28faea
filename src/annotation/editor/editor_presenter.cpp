/*
 * Paints the editor window through an X11WindowPainter, with State as the painter's client. On
 * each frame, State measures where the window, the layer and the canvas sit, snapshots every layer
 * child except the canvas, and works out which device pixels changed. Any change of layout
 * repaints the whole surface. Otherwise only the exposed pixels, the canvas's reported damage and
 * the old and new bounds of changed widgets are returned. paint then clears the target and draws
 * the background, the nodes and the canvas. Canvas draws, widget state-flag changes and settings
 * notifications each queue a frame.
 */
#include "annotation/editor/editor_presenter.h"

#include <optional>
#include <utility>
#include <vector>

#include "annotation/editor/canvas.h"
#include "capture/overlay_damage.h"
#include "capture/x11_window_painter.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

// A widget reference that empties itself when the widget goes.
class WeakPointer {
  public:
    // GLib writes null into widget_ when the widget is finalized, so get() returns null instead of
    // a dangling pointer. The destructor unregisters the slot so that GLib never writes into a
    // destroyed WeakPointer.
    explicit WeakPointer(GtkWidget* widget) : widget_(widget) {
        if (widget_) g_object_add_weak_pointer(G_OBJECT(widget_), slot());
    }
    ~WeakPointer() {
        if (widget_) g_object_remove_weak_pointer(G_OBJECT(widget_), slot());
    }
    // Copying is forbidden because GLib holds the address of this object's own widget_ field.
    WeakPointer(const WeakPointer&) = delete;
    WeakPointer& operator=(const WeakPointer&) = delete;
    GtkWidget* get() const { return widget_; }

  private:
    gpointer* slot() { return reinterpret_cast<gpointer*>(&widget_); }
    GtkWidget* widget_;
};

graphene_point_t place_in(GtkWidget* widget, GtkWidget* window) {
    const graphene_point_t corner{0, 0};
    graphene_point_t at{0, 0};
    // When the point cannot be computed, the widget is taken to sit at the window's corner.
    if (!gtk_widget_compute_point(widget, window, &corner, &at)) at = corner;
    return at;
}

// The node GTK keeps for a widget, under the transforms that place it: the
// same node in the same place is the same picture.
GskRenderNode* kept_node(GskRenderNode* node) {
    while (node && gsk_render_node_get_node_type(node) == GSK_TRANSFORM_NODE)
        node = gsk_transform_node_get_child(node);
    return node;
}

// One widget of the layer as last painted.
struct Part {
    GtkWidget* widget = nullptr;  // only compared, never called
    RenderNodePtr node;           // none for the canvas, or nothing shown
    bool operator==(const Part& o) const {
        // Two parts are equal when they belong to the same widget, both have a node or both lack
        // one, and their nodes share the inner node and the bounds. Comparing the bounds catches a
        // move that an unchanged inner node would hide.
        if (widget != o.widget || !node != !o.node) return false;
        if (!node) return true;
        graphene_rect_t a, b;
        gsk_render_node_get_bounds(node.get(), &a);
        gsk_render_node_get_bounds(o.node.get(), &b);
        return kept_node(node.get()) == kept_node(o.node.get()) && graphene_rect_equal(&a, &b);
    }
};

// Where everything stands: when any of it changes, the whole window is
// painted again.
struct Layout {
    X11WindowPainter::Surface surface;
    int width = 0;  // the window's, in logical pixels
    int height = 0;
    graphene_point_t window{0, 0};  // the window's place in its surface
    graphene_point_t layer{0, 0};   // the layer's place in the surface
    graphene_point_t canvas{0, 0};
    int canvas_width = 0;
    int canvas_height = 0;
    std::vector<GtkWidget*> widgets;  // the layer's, in painting order
    // Every field takes part, the widget list included. A resize, a scale change, a move, or a
    // child added or removed makes the next frame repaint everything.
    bool operator==(const Layout& o) const {
        return surface.device_width == o.surface.device_width &&
               surface.device_height == o.surface.device_height &&
               surface.scale == o.surface.scale && width == o.width && height == o.height &&
               graphene_point_equal(&window, &o.window) && graphene_point_equal(&layer, &o.layer) &&
               graphene_point_equal(&canvas, &o.canvas) && canvas_width == o.canvas_width &&
               canvas_height == o.canvas_height && widgets == o.widgets;
    }
};

}  // namespace

struct EditorPresenter::State : X11WindowPainter::Client {
    WeakPointer window;
    WeakPointer layer;
    WeakPointer canvas;
    std::unique_ptr<X11WindowPainter> painter;

    // Empty before the first frame, so the first comparison differs and the first frame paints the
    // whole surface.
    std::optional<Layout> shown;
    std::vector<Part> parts;
    RenderNodePtr background;
    // GTK asks for a new picture only of a window it draws itself: what
    // changes the canvas or the look of a widget asks the presenter.
    std::vector<SignalConnection> watches;

    State(GtkWindow* w, GtkWidget* l, GtkWidget* c) : window(GTK_WIDGET(w)), layer(l), canvas(c) {}

    RenderNodePtr snapshot_child(GtkWidget* child) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        // Records the child as the layer would draw it, so the node is in layer coordinates, which
        // paint offsets by at.layer.
        gtk_widget_snapshot_child(layer.get(), child, snapshot);
        return RenderNodePtr(gtk_snapshot_free_to_node(snapshot));
    }

    // The window's own background, as GTK draws it beneath its child.
    RenderNodePtr window_background(const Layout& at) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gtk_snapshot_render_background(snapshot, gtk_widget_get_style_context(window.get()), 0, 0,
                                       at.width, at.height);
        return RenderNodePtr(gtk_snapshot_free_to_node(snapshot));
    }

    // Takes a rectangle in logical surface coordinates and converts it to device pixels with the
    // surface's scale. A rectangle that device_box rejects adds nothing.
    void add(cairo_region_t* region, const Layout& at, double x, double y, double width,
             double height) {
        const std::optional<PixelBox> box =
            device_box(CaptureRect{x, y, width, height}, at.surface.scale, at.surface.device_width,
                       at.surface.device_height);
        if (!box) return;
        const cairo_rectangle_int_t r{box->x, box->y, box->width, box->height};
        cairo_region_union_rectangle(region, &r);
    }

    void add_node(cairo_region_t* region, const Layout& at, GskRenderNode* node) {
        if (!node) return;
        graphene_rect_t b;
        gsk_render_node_get_bounds(node, &b);
        add(region, at, at.layer.x + b.origin.x, at.layer.y + b.origin.y, b.size.width,
            b.size.height);
    }

    std::vector<PixelBox> frame(const X11WindowPainter::Surface& surface,
                                const cairo_region_t* exposed) override {
        GtkWidget* w = window.get();
        // With any of the three widgets gone there is nothing to measure, and no boxes are
        // returned.
        if (!w || !layer.get() || !canvas.get()) return {};
        Layout at;
        at.surface = surface;
        at.width = gtk_widget_get_width(w);
        at.height = gtk_widget_get_height(w);
        double surface_x = 0, surface_y = 0;
        // Widget positions are measured from the window, and the window sits at this offset in its
        // surface, so the offset is added to the layer and to the canvas.
        gtk_native_get_surface_transform(GTK_NATIVE(w), &surface_x, &surface_y);
        at.window = {static_cast<float>(surface_x), static_cast<float>(surface_y)};
        at.layer = place_in(layer.get(), w);
        at.layer.x += static_cast<float>(surface_x);
        at.layer.y += static_cast<float>(surface_y);
        at.canvas = place_in(canvas.get(), w);
        at.canvas.x += static_cast<float>(surface_x);
        at.canvas.y += static_cast<float>(surface_y);
        at.canvas_width = gtk_widget_get_width(canvas.get());
        at.canvas_height = gtk_widget_get_height(canvas.get());
        for (GtkWidget* child = gtk_widget_get_first_child(layer.get()); child;
             child = gtk_widget_get_next_sibling(child))
            at.widgets.push_back(child);

        // Asked every time, so that what the canvas reports is measured
        // from the picture last shown.
        const PixelArea canvas_damage = take_canvas_damage(canvas.get());
        std::vector<Part> now;
        for (GtkWidget* child : at.widgets)
            now.push_back({child, child == canvas.get() ? nullptr : snapshot_child(child)});

        auto region = std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)>(
            cairo_region_create(), cairo_region_destroy);
        // A first or changed layout rebuilds the background for the new size and marks the whole
        // device surface.
        if (shown != at) {
            background = window_background(at);
            const cairo_rectangle_int_t whole{0, 0, surface.device_width, surface.device_height};
            cairo_region_union_rectangle(region.get(), &whole);
        } else {
            cairo_region_union(region.get(), exposed);
            // Canvas damage is in canvas coordinates and is shifted by the canvas's place: damage
            // at (5,5) on a canvas placed at (40,60) marks (45,65).
            add(region.get(), at, at.canvas.x + canvas_damage.x, at.canvas.y + canvas_damage.y,
                canvas_damage.width, canvas_damage.height);
            // Equal layouts mean equal widget lists, so now and parts have the same length here. A
            // changed part adds its old bounds, to clear where it was, and its new ones.
            for (std::size_t i = 0; i < now.size(); ++i) {
                if (now[i] == parts[i]) continue;
                add_node(region.get(), at, parts[i].node.get());
                add_node(region.get(), at, now[i].node.get());
            }
        }
        shown = std::move(at);
        parts = std::move(now);
        std::vector<PixelBox> boxes;
        for (int i = 0, n = cairo_region_num_rectangles(region.get()); i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region.get(), i, &r);
            boxes.push_back({r.x, r.y, r.width, r.height});
        }

        return boxes;
    }

    void paint(cairo_t* cr, const PixelBox&) override {
        // The whole target is cleared to transparent, and everything is then drawn over it in
        // order, whatever box is asked for.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (!shown) return;
        const Layout& at = *shown;
        if (background) {
            cairo_save(cr);
            cairo_translate(cr, at.window.x, at.window.y);
            gsk_render_node_draw(background.get(), cr);
            cairo_restore(cr);
        }
        for (const Part& part : parts) {
            cairo_save(cr);
            // The canvas is clipped to its own size so that it cannot draw past its area.
            if (part.widget == canvas.get()) {
                cairo_translate(cr, at.canvas.x, at.canvas.y);
                cairo_rectangle(cr, 0, 0, at.canvas_width, at.canvas_height);
                cairo_clip(cr);
                paint_canvas(canvas.get(), cr, at.canvas_width, at.canvas_height);
            } else if (part.node) {
                cairo_translate(cr, at.layer.x, at.layer.y);
                gsk_render_node_draw(part.node.get(), cr);
            }
            cairo_restore(cr);
        }
    }
};

namespace {

void queue_frame_of(gpointer data) {
    static_cast<EditorPresenter::State*>(data)->painter->queue_frame();
}

// Pressed, hovered, checked, focused, made insensitive: every change of how
// a control looks comes with a change of its state flags.
void watch_states(EditorPresenter::State& state, GtkWidget* widget) {
    // Every widget under the given one, down to the deepest child, gets its own connection, and
    // all of them are kept in watches.
    state.watches.push_back(connect_signal(
        widget, "state-flags-changed",
        +[](GtkWidget*, GtkStateFlags, gpointer data) { queue_frame_of(data); }, &state));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        watch_states(state, child);
}

}  // namespace

EditorPresenter::EditorPresenter(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<EditorPresenter> EditorPresenter::take_over(GtkWindow* window, GtkWidget* layer,
                                                            GtkWidget* canvas) {
    // The canvas must be a direct child of the layer, because frame and paint walk the layer's
    // children and pick the canvas out among them.
    if (!window || !layer || !canvas || gtk_widget_get_parent(canvas) != layer) return nullptr;
    auto state = std::make_unique<State>(window, layer, canvas);
    state->painter = X11WindowPainter::take_over(window, *state);
    if (!state->painter) return nullptr;
    // The raw pointer stays valid after state moves into the presenter, because the heap-allocated
    // State itself does not move.
    State* raw = state.get();
    set_canvas_draw_hook(canvas, [raw] { raw->painter->queue_frame(); });
    for (GtkWidget* child = gtk_widget_get_first_child(layer); child;
         child = gtk_widget_get_next_sibling(child))
        if (child != canvas) watch_states(*state, child);
    // A theme or font change restyles the bars.
    state->watches.push_back(connect_signal(
        gtk_widget_get_settings(GTK_WIDGET(window)), "notify",
        +[](GObject*, GParamSpec*, gpointer data) { queue_frame_of(data); }, raw));
    return std::make_unique<EditorPresenter>(std::move(state));
}

EditorPresenter::~EditorPresenter() {
    // The draw hook captures a raw State pointer, so it is removed before anything else is torn
    // down.
    if (GtkWidget* canvas = state_->canvas.get()) set_canvas_draw_hook(canvas, {});
    state_->watches.clear();
    // The painter goes before the rest: it still calls on it.
    state_->painter.reset();
}

}  // namespace vindara
