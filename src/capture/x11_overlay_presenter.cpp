/*
 * Feeds the selection overlay to an X11WindowPainter as its Client. take_over builds the State and
 * hands it to the painter; on each render the painter asks frame() which device-pixel boxes to
 * send, then calls paint() for every band inside them. frame() works out where the drawing area
 * sits in the window, fetches a picture from the SceneSource and compares the result with what was
 * last shown. A changed Layout repaints the whole window; an unchanged one repaints only the
 * exposed region plus the area the selection's decoration left or entered.
 */
#include "capture/x11_overlay_presenter.h"

#include <utility>
#include <vector>

#include "capture/overlay_damage.h"
#include "capture/x11_window_painter.h"
#include "utilities/cairo_image.h"
#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

// Where the picture stands: when any of it changes, the whole window is
// painted again.
struct Layout {
    // Device sizes and scale come from the painter's Surface; width and height below are the
    // area's own logical size.
    int device_width = 0;
    int device_height = 0;
    int scale = 1;
    int width = 0;  // the drawing area's, in logical pixels
    int height = 0;
    double origin_x = 0;  // the drawing area's place in the window
    double origin_y = 0;
    bool has_scene = false;
    // Compared by pointer, so a different frame surface, like a changed placement, makes the next
    // frame repaint the whole window.
    cairo_surface_t* frame = nullptr;
    std::optional<FramePlacement> placement;
    bool operator==(const Layout&) const = default;
};

}  // namespace

struct X11OverlayPresenter::State : X11WindowPainter::Client {
    WeakRef<GtkWidget> weak_area;
    WeakRef<GtkWindow> weak_window;
    SceneSource scene;
    std::unique_ptr<X11WindowPainter> painter;

    Layout layout;
    std::optional<OverlayScene> picture;
    std::optional<Layout> shown;
    std::optional<PixelBox> shown_moving;  // what moves with the selection
    CairoContextPtr measure;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // A context used only for measuring, built once on demand; cairo_create holds its own
    // reference to the 1x1 surface, so dropping `one` leaves the context usable.
    cairo_t* measuring_context() {
        if (!measure) {
            CairoSurfacePtr one(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
            measure.reset(cairo_create(one.get()));
        }
        return measure.get();
    }

    // The selection's decorated extents in device pixels of the whole window, or none when
    // clear_area finds no selection area at this size.
    std::optional<PixelBox> moving_box(const OverlayScene& scene, const Layout& at) {
        const std::optional<LogicalRect> clear = clear_area(scene.selection, at.width, at.height);
        if (!clear) return std::nullopt;
        LogicalRect extents = selection_decoration_extents(measuring_context(), *clear);
        // Extents are measured in area coordinates; the origin moves them into window logical
        // coordinates before device_box scales them.
        extents.x += at.origin_x;
        extents.y += at.origin_y;
        return device_box(extents, at.scale, at.device_width, at.device_height);
    }

    std::vector<PixelBox> frame(const X11WindowPainter::Surface& surface,
                                const cairo_region_t* exposed) override {
        GtkWidget* area = weak_area.get();
        GtkWindow* window = weak_window.get();
        if (!area || !window) return {};
        // Rebuilt from scratch each frame so that its equality with `shown` reflects only the
        // current state.
        layout = Layout{};
        layout.scale = surface.scale;
        layout.device_width = surface.device_width;
        layout.device_height = surface.device_height;
        layout.width = gtk_widget_get_width(area);
        layout.height = gtk_widget_get_height(area);
        double surface_x = 0, surface_y = 0;
        // Adds the offset between the window widget and its surface, so the origin is in the
        // surface coordinates the painter draws in.
        gtk_native_get_surface_transform(GTK_NATIVE(window), &surface_x, &surface_y);
        const graphene_point_t corner{0, 0};
        graphene_point_t origin{0, 0};
        // If the point cannot be computed, the area is taken to start at the window's corner.
        if (!gtk_widget_compute_point(area, GTK_WIDGET(window), &corner, &origin)) origin = corner;
        layout.origin_x = origin.x + surface_x;
        layout.origin_y = origin.y + surface_y;

        picture.reset();
        // An area of zero width or height gets no picture at all, and has_scene stays false.
        if (layout.width > 0 && layout.height > 0) picture = scene(layout.width, layout.height);
        layout.has_scene = picture.has_value();
        if (picture) {
            layout.frame = picture->frame;
            layout.placement = picture->placement;
        }
        const std::optional<PixelBox> moving =
            picture ? moving_box(*picture, layout) : std::nullopt;

        std::vector<PixelBox> boxes;
        const PixelBox whole{0, 0, layout.device_width, layout.device_height};
        // On the first frame `shown` is empty, so it never equals the layout and the whole window
        // is sent.
        if (shown != layout) {
            boxes.push_back(whole);
        } else {
            // A copy: the exposed region belongs to the painter and must not be changed here.
            auto region = std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)>(
                cairo_region_copy(exposed), cairo_region_destroy);
            // Adds where the decoration was last shown and where it is now, so the old outline is
            // erased and the new one drawn.
            for (const PixelBox& b : moved_damage(shown_moving, moving)) {
                const cairo_rectangle_int_t r{b.x, b.y, b.width, b.height};
                cairo_region_union_rectangle(region.get(), &r);
            }
            const cairo_rectangle_int_t bounds{0, 0, whole.width, whole.height};
            // Damage may reach past the window; the painter is given only boxes inside the device
            // size.
            cairo_region_intersect_rectangle(region.get(), &bounds);
            for (int i = 0, n = cairo_region_num_rectangles(region.get()); i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(region.get(), i, &r);
                boxes.push_back({r.x, r.y, r.width, r.height});
            }
        }
        // Remembered only after the boxes are chosen, since the comparison above needs the
        // previous values.
        shown = layout;
        shown_moving = moving;
        return boxes;
    }

    void paint(cairo_t* cr, const PixelBox&) override {
        // The band's buffer holds leftovers from earlier bands, so it is overwritten with opaque
        // black before the overlay is drawn over it.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (picture) {
            // The painter's surface is already offset to the band, so clipping to the area is the
            // only clipping needed here.
            cairo_translate(cr, layout.origin_x, layout.origin_y);
            cairo_rectangle(cr, 0, 0, layout.width, layout.height);
            cairo_clip(cr);
            draw_selection_overlay(cr, layout.width, layout.height, *picture);
        }
    }
};

X11OverlayPresenter::X11OverlayPresenter(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<X11OverlayPresenter> X11OverlayPresenter::take_over(GtkWindow* window,
                                                                    GtkWidget* area,
                                                                    SceneSource scene,
                                                                    std::size_t band_bytes) {
    if (!window || !area) return nullptr;
    auto state = std::make_unique<State>();
    // The painter keeps a reference to *state; the State stays on the heap when the unique_ptr
    // moves into the presenter, so that reference remains valid.
    state->painter = X11WindowPainter::take_over(window, *state, band_bytes);
    // The painter refused, so GTK keeps drawing the window and no presenter is made.
    if (!state->painter) return nullptr;
    state->scene = std::move(scene);
    state->weak_area = WeakRef(area);
    state->weak_window = WeakRef(window);
    return std::make_unique<X11OverlayPresenter>(std::move(state));
}

X11OverlayPresenter::~X11OverlayPresenter() {
    // The painter goes first: it still calls on the rest of the state.
    state_->painter.reset();
}

void X11OverlayPresenter::queue_frame() {
    state_->painter->queue_frame();
}

bool X11OverlayPresenter::painting() const {
    return state_->painter->painting();
}

}  // namespace vindara
