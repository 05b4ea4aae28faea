#include "annotation/editor/canvas.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "annotation/editor/canvas_drawing.h"
#include "annotation/editor/canvas_text.h"
#include "utilities/cairo_image.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

// Picture tiles are this many widget pixels on a side: small enough that a
// drag replaces few of them, large enough that a full screen is a few dozen.
constexpr int kTile = 256;

struct TileKey {
    int column = 0;
    int row = 0;
    bool operator<(const TileKey& o) const {
        return column != o.column ? column < o.column : row < o.row;
    }
};

// Everything the widget keeps between frames.
struct CanvasView {
    std::shared_ptr<CanvasState> state;
    CanvasPicture picture;
    std::map<TileKey, RenderNodePtr> tiles;
    // What the tiles were made for; any change drops them all.
    int width = 0;
    int height = 0;
    int scale_factor = 1;
    cairo_surface_t* tiles_of = nullptr;
};

constexpr const char* kViewKey = "vindara-canvas-view";

CanvasView* view_of(GtkWidget* widget) {
    return static_cast<CanvasView*>(g_object_get_data(G_OBJECT(widget), kViewKey));
}

graphene_rect_t to_graphene(double x, double y, double w, double h) {
    return {{static_cast<float>(x), static_cast<float>(y)},
            {static_cast<float>(w), static_cast<float>(h)}};
}

// The widget pixels that show `damage` (image pixels), with a pixel to
// spare for filtering.
PixelBox widget_area(const PixelBox& damage, const CanvasMapping& map) {
    if (damage.empty()) return {};
    const int x0 = static_cast<int>(std::floor(map.offset_x + damage.x * map.scale - 1));
    const int y0 = static_cast<int>(std::floor(map.offset_y + damage.y * map.scale - 1));
    const int x1 =
        static_cast<int>(std::ceil(map.offset_x + (damage.x + damage.width) * map.scale + 1));
    const int y1 =
        static_cast<int>(std::ceil(map.offset_y + (damage.y + damage.height) * map.scale + 1));
    return {x0, y0, x1 - x0, y1 - y0};
}

// Where the decorations over `decorations` (image pixels) can paint, in
// widget pixels: outlines reach a little beyond the shapes they frame.
graphene_rect_t decoration_extents(const PixelBox& decorations, const CanvasMapping& map) {
    return to_graphene(std::floor(map.offset_x + decorations.x * map.scale) - 1,
                       std::floor(map.offset_y + decorations.y * map.scale) - 1,
                       std::ceil(decorations.width * map.scale) + 3,
                       std::ceil(decorations.height * map.scale) + 3);
}

// Drops the tiles that show any of `damage` (image pixels).
void drop_damaged_tiles(CanvasView& view, const PixelBox& damage, const CanvasMapping& map) {
    const PixelBox area = widget_area(damage, map);
    if (area.empty()) return;
    const int c0 = std::max(0, area.x / kTile);
    const int r0 = std::max(0, area.y / kTile);
    const int c1 = (area.x + area.width) / kTile;
    const int r1 = (area.y + area.height) / kTile;
    for (auto it = view.tiles.begin(); it != view.tiles.end();) {
        const TileKey& k = it->first;
        if (k.column >= c0 && k.column <= c1 && k.row >= r0 && k.row <= r1)
            it = view.tiles.erase(it);
        else
            ++it;
    }
}

// Whether the picture is shown one image pixel to one device pixel (to
// within a pixel over its whole size) on a widget of that scale factor.
bool one_to_one(const CanvasMapping& map, const RgbaImage& base, int scale_factor) {
    const double f = scale_factor < 2 ? 1.0 : scale_factor;
    return std::abs((f * map.scale - 1) * base.width) < 1 &&
           std::abs((f * map.scale - 1) * base.height) < 1;
}

// The picture scaled to fit, in widget coordinates of `cr`, for a widget of
// that scale factor.
void fill_picture(cairo_t* cr, CanvasView& view, const CanvasMapping& map, int scale_factor) {
    const RgbaImage& base = *view.state->session.base_image;
    cairo_translate(cr, map.offset_x, map.offset_y);
    cairo_scale(cr, map.scale, map.scale);
    const bool exact = one_to_one(map, base, scale_factor);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(view.picture.surface());
    cairo_pattern_set_filter(pattern, exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BEST);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, 0, 0, base.width, base.height);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

GskRenderNode* tile_node(CanvasView& view, const TileKey& key, const PixelBox& tile,
                         const CanvasMapping& map) {
    RenderNodePtr& node = view.tiles[key];
    if (node) return node.get();
    const graphene_rect_t bounds = to_graphene(tile.x, tile.y, tile.width, tile.height);
    node.reset(gsk_cairo_node_new(&bounds));
    CairoContextPtr cr(gsk_cairo_node_get_draw_context(node.get()));
    cairo_rectangle(cr.get(), tile.x, tile.y, tile.width, tile.height);
    cairo_clip(cr.get());
    fill_picture(cr.get(), view, map, view.scale_factor);
    return node.get();
}

// The widget pixels the picture reaches into (`whole_only`: only those it
// covers whole), within the widget.
PixelBox widget_pixels_under(const CanvasMapping& map, const RgbaImage& base, int width, int height,
                             bool whole_only) {
    const auto start = [whole_only](double v) {
        return static_cast<int>(whole_only ? std::ceil(v) : std::floor(v));
    };
    const auto end = [whole_only](double v) {
        return static_cast<int>(whole_only ? std::floor(v) : std::ceil(v));
    };
    const int x0 = std::max(0, start(map.offset_x));
    const int y0 = std::max(0, start(map.offset_y));
    const int x1 = std::min(width, end(map.offset_x + map.scale * base.width));
    const int y1 = std::min(height, end(map.offset_y + map.scale * base.height));
    return {x0, y0, x1 - x0, y1 - y0};
}

// The widget pixels the picture's tiles cover: whole pixels over the image,
// within the widget; the margins are the background.
PixelBox picture_area(const CanvasMapping& map, const RgbaImage& base, int width, int height) {
    return widget_pixels_under(map, base, width, height, false);
}

// The widget pixels an opaque picture hides entirely: those it covers whole
// when it is shown one to one (scaled, its edge pixels are filtered with
// what lies outside it).
PixelBox hidden_by_picture(const CanvasView& view, const CanvasMapping& map, const RgbaImage& base,
                           int width, int height, int scale_factor) {
    if (!view.picture.opaque() || !one_to_one(map, base, scale_factor)) return {};
    const PixelBox hidden = widget_pixels_under(map, base, width, height, true);
    return hidden.empty() ? PixelBox{} : hidden;
}

constexpr GdkRGBA kStage{0.08f, 0.08f, 0.09f, 1.0f};

// The stage around `hidden` (widget pixels, possibly none): painting a
// screen's worth of it beneath an opaque picture would only cost time.
void append_stage(GtkSnapshot* snapshot, int width, int height, const PixelBox& hidden) {
    const auto band = [snapshot](int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return;
        const graphene_rect_t bounds = to_graphene(x, y, w, h);
        gtk_snapshot_append_color(snapshot, &kStage, &bounds);
    };
    if (hidden.empty()) {
        band(0, 0, width, height);
        return;
    }
    const int bottom = hidden.y + hidden.height;
    const int right = hidden.x + hidden.width;
    band(0, 0, width, hidden.y);
    band(0, bottom, width, height - bottom);
    band(0, hidden.y, hidden.x, hidden.height);
    band(right, hidden.y, width - right, hidden.height);
}

void snapshot_canvas(GtkWidget* widget, GtkSnapshot* snapshot) {
    CanvasView* view = view_of(widget);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    if (!view || width <= 0 || height <= 0) return;

    CanvasState& state = *view->state;
    const PixelBox damage = view->picture.update(state.session);
    const RgbaImage& base = *state.session.base_image;
    std::optional<CanvasMapping> map = fit_image_to_widget(width, height, base.width, base.height);
    if (!map || !view->picture.surface()) {
        append_stage(snapshot, width, height, {});
        return;
    }

    const int scale_factor = gtk_widget_get_scale_factor(widget);
    append_stage(snapshot, width, height,
                 hidden_by_picture(*view, *map, base, width, height, scale_factor));
    if (view->width != width || view->height != height || view->scale_factor != scale_factor ||
        view->tiles_of != view->picture.surface()) {
        view->tiles.clear();
        view->width = width;
        view->height = height;
        view->scale_factor = scale_factor;
        view->tiles_of = view->picture.surface();
    } else {
        drop_damaged_tiles(*view, damage, *map);
    }

    const PixelBox covered = picture_area(*map, base, width, height);
    for (int row = covered.y / kTile; row * kTile < covered.y + covered.height; ++row)
        for (int column = covered.x / kTile; column * kTile < covered.x + covered.width; ++column) {
            PixelBox tile = intersect({column * kTile, row * kTile, kTile, kTile}, covered);
            if (tile.empty()) continue;
            gtk_snapshot_append_node(snapshot, tile_node(*view, {column, row}, tile, *map));
        }

    const PixelBox decorations = canvas_decoration_area(state, view->picture, map->scale);
    if (decorations.empty()) return;
    const graphene_rect_t extents = decoration_extents(decorations, *map);
    CairoContextPtr cr(gtk_snapshot_append_cairo(snapshot, &extents));
    cairo_translate(cr.get(), map->offset_x, map->offset_y);
    cairo_scale(cr.get(), map->scale, map->scale);
    draw_canvas_decorations(state, view->picture, cr.get(), map->scale);
}

struct VindaraEditorCanvas {
    GtkDrawingArea parent_instance;
};
struct VindaraEditorCanvasClass {
    GtkDrawingAreaClass parent_class;
};

G_DEFINE_TYPE(VindaraEditorCanvas, vindara_editor_canvas, GTK_TYPE_DRAWING_AREA)

void vindara_editor_canvas_init(VindaraEditorCanvas*) {}

void vindara_editor_canvas_class_init(VindaraEditorCanvasClass* canvas_class) {
    GTK_WIDGET_CLASS(canvas_class)->snapshot = snapshot_canvas;
}

// ---- Input ------------------------------------------------------------------

// The state outlives nothing here: each handler takes its own reference
// before it calls anything that can re-enter GTK.
std::shared_ptr<CanvasState> state_for(gpointer widget) {
    CanvasView* view = view_of(GTK_WIDGET(widget));
    return view ? view->state : nullptr;
}

void on_pressed(GtkGestureClick* gesture, int, double x, double y, gpointer) {
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    std::shared_ptr<CanvasState> state = state_for(widget);
    if (!state) return;
    CanvasPressResult result =
        canvas_press(*state, gtk_widget_get_width(widget), gtk_widget_get_height(widget), x, y);
    if (result.focus_canvas) gtk_widget_grab_focus(widget);
    gtk_widget_queue_draw(widget);
}

void on_released(GtkGestureClick* gesture, int, double, double, gpointer) {
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    std::shared_ptr<CanvasState> state = state_for(widget);
    if (!state) return;
    canvas_drag_end(*state);
    gtk_widget_queue_draw(widget);
}

void on_motion(GtkEventControllerMotion* motion, double x, double y, gpointer) {
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(motion));
    std::shared_ptr<CanvasState> state = state_for(widget);
    if (!state) return;
    canvas_motion(*state, gtk_widget_get_width(widget), gtk_widget_get_height(widget), x, y);
    gtk_widget_queue_draw(widget);
}

void on_paste(GObject* source, GAsyncResult* result, gpointer data) {
    // `data` is a weak reference to the canvas; the text edit may be gone.
    std::unique_ptr<WeakRef<GtkWidget>> weak(static_cast<WeakRef<GtkWidget>*>(data));
    GErrorHolder error;
    GCharPtr text =
        GCharPtr::adopt(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, error.out()));
    GObjectPtr<GtkWidget> widget = weak->lock();
    if (!widget || !text) return;
    std::shared_ptr<CanvasState> state = state_for(widget.get());
    if (!state || !state->text_edit) return;
    text_insert_at_cursor(*state, pasted_text(text.get()));
    gtk_widget_queue_draw(widget.get());
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint,
                        GdkModifierType mods, gpointer) {
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    std::shared_ptr<CanvasState> state = state_for(widget);
    if (!state) return FALSE;
    const std::uint32_t modifiers = mods & GDK_MODIFIER_MASK;
    TextKeyResult result =
        handle_text_key(*state, keyval, modifiers, gdk_keyval_to_unicode(keyval));
    if (!result.handled) return FALSE;
    GdkClipboard* clipboard = gtk_widget_get_clipboard(widget);
    if (result.clipboard == TextKeyResult::Clipboard::Copy)
        gdk_clipboard_set_text(clipboard, result.copied.c_str());
    if (result.clipboard == TextKeyResult::Clipboard::Paste) {
        auto weak = std::make_unique<WeakRef<GtkWidget>>(widget);
        gdk_clipboard_read_text_async(clipboard, nullptr, on_paste, weak.release());
    }
    if (result.redraw) gtk_widget_queue_draw(widget);
    return TRUE;
}

}  // namespace

Canvas build_canvas(AnnotationSession session, const AppSettings& settings) {
    Canvas canvas;
    canvas.state = std::make_shared<CanvasState>(std::move(session), settings);
    canvas.widget = GTK_WIDGET(g_object_new(vindara_editor_canvas_get_type(), nullptr));
    gtk_widget_set_hexpand(canvas.widget, TRUE);
    gtk_widget_set_vexpand(canvas.widget, TRUE);
    gtk_widget_set_focusable(canvas.widget, TRUE);
    auto view = std::make_unique<CanvasView>();
    view->state = canvas.state;
    g_object_set_data_full(G_OBJECT(canvas.widget), kViewKey, view.release(), [](gpointer p) {
        std::unique_ptr<CanvasView> owned(static_cast<CanvasView*>(p));
    });

    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion", G_CALLBACK(on_motion), nullptr);
    gtk_widget_add_controller(canvas.widget, motion);

    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "pressed", G_CALLBACK(on_pressed), nullptr);
    g_signal_connect(click, "released", G_CALLBACK(on_released), nullptr);
    gtk_widget_add_controller(canvas.widget, GTK_EVENT_CONTROLLER(click));

    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), nullptr);
    gtk_widget_add_controller(canvas.widget, keys);
    return canvas;
}

void detach_canvas(GtkWidget* canvas) {
    // Controllers first, then the view: a handler that still runs finds no
    // state and does nothing.
    remove_event_controllers(canvas);
    g_object_set_data(G_OBJECT(canvas), kViewKey, nullptr);
    gtk_widget_queue_draw(canvas);
}

void remove_event_controllers(GtkWidget* widget) {
    std::vector<GObjectPtr<GtkEventController>> controllers;
    auto list = GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(widget));
    for (guint i = 0, n = g_list_model_get_n_items(list.get()); i < n; ++i)
        controllers.push_back(GObjectPtr<GtkEventController>::adopt(
            static_cast<GtkEventController*>(g_list_model_get_item(list.get(), i))));
    for (auto& controller : controllers) gtk_widget_remove_controller(widget, controller.get());
}

}  // namespace vindara
