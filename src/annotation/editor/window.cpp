/*
 * Builds, shows, lays out and tears down the annotation editor window. build_editor_window puts an
 * optional frame area, the canvas and the two bars in a GtkFixed inside an overlay, installs the
 * toolbar's action group as "win", tracks close and destroy through shared flags, and gives the
 * canvas state a redraw callback that keeps the toggles and undo and redo in step.
 * present_editor_window places the pieces either inside inline bounds or fullscreen on the
 * capture's monitor through layout_editor_window, then schedules a focus and a geometry log.
 * dispose_editor_window runs once, from dispose or the destructor, and unhooks everything before
 * the window closes.
 */
#include "annotation/editor/window.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "annotation/editor/canvas_tools.h"
#include "annotation/editor/styles.h"

namespace vindara {
namespace {

// How long the geometry line waits before its first try, and between retries.
constexpr guint kGeometryLogMs = 80;

LogicalRect rect_of(const GdkRectangle& g) {
    return {static_cast<double>(g.x), static_cast<double>(g.y), static_cast<double>(g.width),
            static_cast<double>(g.height)};
}

// get_item returns a new reference, which is adopted; each monitor is retained again into the
// vector, and items that are not monitors are skipped.
std::vector<GObjectPtr<GdkMonitor>> monitors_of(GdkDisplay* display) {
    std::vector<GObjectPtr<GdkMonitor>> monitors;
    GListModel* list = gdk_display_get_monitors(display);
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
        auto item = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(list, i)));
        if (item && GDK_IS_MONITOR(item.get()))
            monitors.push_back(GObjectPtr<GdkMonitor>::retain(GDK_MONITOR(item.get())));
    }
    return monitors;
}

// Closes every popover shown in the tree. A window that goes while one of
// its popovers is up leaves GTK's keyboard with that popover: the agent's
// next window would get no key presses.
void pop_down_popovers(GtkWidget* widget) {
    if (GTK_IS_POPOVER(widget) && gtk_widget_get_visible(widget))
        gtk_popover_popdown(GTK_POPOVER(widget));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        pop_down_popovers(child);
}

// Everything is held weakly, so the key controller never keeps the state, the toggles or the
// widgets alive; the closure's notify deletes the record.
struct KeyBinding {
    std::weak_ptr<CanvasState> state;
    std::weak_ptr<ToolToggles> toggles;
    WeakRef<GtkWidget> canvas;
    WeakRef<GtkWidget> window;
    KeyBinding(const std::shared_ptr<CanvasState>& s, const std::shared_ptr<ToolToggles>& t,
               GtkWidget* c, GtkWindow* w)
        : state(s), toggles(t), canvas(c), window(GTK_WIDGET(w)) {}
};

// FALSE lets a key go on to the focused widget: that happens when the state is gone, when routing
// sends the key to text, or when it is not handled. The toggles are synced before the switch
// because routing can change the tool.
gboolean on_window_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods,
                       gpointer data) {
    auto* binding = static_cast<KeyBinding*>(data);
    std::shared_ptr<CanvasState> state = binding->state.lock();
    if (!state) return FALSE;
    const EditorKeyOutcome outcome =
        route_editor_key(*state, keyval, static_cast<std::uint32_t>(mods & GDK_MODIFIER_MASK));
    if (outcome == EditorKeyOutcome::ToText) return FALSE;
    if (std::shared_ptr<ToolToggles> toggles = binding->toggles.lock())
        sync_tool_toggles(toggles, state->tool);
    auto canvas = binding->canvas.lock();
    auto window = binding->window.lock();
    // Copy, save and share go through the window's actions, so a shortcut takes the same path as
    // its toolbar button.
    const auto activate = [&](const char* name) {
        if (window) gtk_widget_activate_action(window.get(), name, nullptr);
    };
    switch (outcome) {
        case EditorKeyOutcome::Handled:
        case EditorKeyOutcome::ClearCrop:
            if (canvas) gtk_widget_queue_draw(canvas.get());
            return TRUE;
        case EditorKeyOutcome::Copy:
            activate("win.editor.copy");
            return TRUE;
        case EditorKeyOutcome::Save:
            activate("win.editor.save");
            return TRUE;
        case EditorKeyOutcome::Share:
            activate("win.editor.share");
            return TRUE;
        case EditorKeyOutcome::Close:
            // gtk_window_close emits close-request, which sets the closed flag.
            if (window) gtk_window_close(GTK_WINDOW(window.get()));
            return TRUE;
        case EditorKeyOutcome::Consumed:
            return TRUE;
        case EditorKeyOutcome::ToText:
        case EditorKeyOutcome::NotHandled:
            break;
    }
    return FALSE;
}

}  // namespace

void connect_editor_key_controller(GtkWindow* window, const std::shared_ptr<CanvasState>& state,
                                   const std::shared_ptr<ToolToggles>& toggles, GtkWidget* canvas) {
    GtkEventController* keys = gtk_event_controller_key_new();
    // Capture phase lets the editor's shortcuts see a key before any focused child does.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    auto binding = std::make_unique<KeyBinding>(state, toggles, canvas, window);
    g_signal_connect_data(
        keys, "key-pressed", G_CALLBACK(on_window_key), binding.release(),
        +[](gpointer p, GClosure*) {
            std::unique_ptr<KeyBinding> owned(static_cast<KeyBinding*>(p));
        },
        GConnectFlags{});
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

std::unique_ptr<EditorWindow> create_editor_window(AnnotationSession session) {
    return create_editor_window(std::move(session), shared_settings());
}

std::unique_ptr<EditorWindow> create_editor_window(AnnotationSession session,
                                                   const AppSettings& settings) {
    OwnedWindow window = OwnedWindow::adopt(GTK_WINDOW(gtk_window_new()));
    gtk_window_set_title(window.get(), "Vindara");
    return build_editor_window(std::move(window), std::nullopt, std::move(session), settings);
}

std::unique_ptr<EditorWindow> build_editor_window(OwnedWindow owned,
                                                  std::optional<LogicalRect> inline_bounds,
                                                  AnnotationSession session,
                                                  const AppSettings& settings) {
    auto editor = std::make_unique<EditorWindow>();
    install_editor_styles();
    GtkWindow* window = owned.get();
    editor->window_ = std::move(owned);
    editor->inline_bounds_ = inline_bounds;
    gtk_window_set_icon_name(window, "dev.tormel.vindara");
    gtk_window_set_decorated(window, FALSE);
    gtk_widget_add_css_class(GTK_WIDGET(window), "vindara-editor-window");
    // Without a compositor nothing shows through a transparent window: the
    // surround would be whatever the server left there, black on most. The
    // canvas's own dark stage then fills the window instead.
    if (!gdk_display_is_composited(gtk_widget_get_display(GTK_WIDGET(window))))
        gtk_widget_add_css_class(GTK_WIDGET(window), "vindara-editor-opaque");

    Canvas canvas = build_canvas(std::move(session), settings);
    // A reference of the editor's own keeps the canvas alive after dispose takes it out of the
    // window.
    editor->canvas_ = GObjectPtr<GtkWidget>::retain(canvas.widget);
    editor->state_ = canvas.state;
    editor->toolbar_ = build_editor_toolbar(window, canvas.widget, canvas.state);

    editor->fixed_ = gtk_fixed_new();
    if (inline_bounds) {
        // First in the container: beneath the canvas and the bars, it gets
        // the pointer only where they are not.
        auto frame = std::make_shared<FrameArea>();
        frame->image_rect = editor->image_rect_;
        frame->bounds = *inline_bounds;
        frame->state = canvas.state;
        frame->canvas = canvas.widget;
        frame->tool_bar = editor->toolbar_.tool_bar;
        frame->action_bar = editor->toolbar_.action_bar;
        EditorWindow* owner = editor.get();
        // Captures the raw editor pointer; dispose clears relayout so it cannot outlive the
        // record.
        frame->relayout = [owner](const LogicalRect& image) {
            layout_editor_window(*owner, *owner->inline_bounds_, image);
        };
        gtk_fixed_put(GTK_FIXED(editor->fixed_), build_frame_area(frame), 0, 0);
        editor->frame_ = std::move(frame);
    }
    gtk_fixed_put(GTK_FIXED(editor->fixed_), canvas.widget, 0, 0);
    // Children added later sit above earlier ones in a GtkFixed, so the bars lie over the canvas.
    gtk_fixed_put(GTK_FIXED(editor->fixed_), editor->toolbar_.tool_bar, 0, 0);
    gtk_fixed_put(GTK_FIXED(editor->fixed_), editor->toolbar_.action_bar, 0, 0);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), editor->fixed_);
    // Under "win" the buttons' "win.editor.*" action names resolve.
    gtk_widget_insert_action_group(GTK_WIDGET(window), "win",
                                   G_ACTION_GROUP(editor->toolbar_.action_group.get()));
    gtk_window_set_child(window, overlay);

    // The handler sets the flag and returns FALSE so the close goes on. It holds a heap copy of
    // the shared_ptr, freed by the closure notify, so the flag lives as long as the handler.
    g_signal_connect_data(
        window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer p) -> gboolean {
            *static_cast<std::shared_ptr<bool>*>(p)->get() = true;
            return FALSE;
        }),
        std::make_unique<std::shared_ptr<bool>>(editor->closed_).release(),
        +[](gpointer p, GClosure*) {
            std::unique_ptr<std::shared_ptr<bool>> owned(static_cast<std::shared_ptr<bool>*>(p));
        },
        GConnectFlags{});

    // The destroy flag is read by dispose and by the geometry timer.
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
            *static_cast<std::shared_ptr<bool>*>(p)->get() = true;
        }),
        std::make_unique<std::shared_ptr<bool>>(editor->destroyed_).release(),
        +[](gpointer p, GClosure*) {
            std::unique_ptr<std::shared_ptr<bool>> owned(static_cast<std::shared_ptr<bool>*>(p));
        },
        GConnectFlags{});

    // After every change the toolbar shows the tool, undo and redo follow
    // their stacks, and the canvas is drawn again. The callback re-reads the
    // state after each GTK call: syncing the toggles can change it.
    auto toggles = editor->toolbar_.tool_toggles;
    auto undo = editor->toolbar_.undo_action;
    auto redo = editor->toolbar_.redo_action;
    auto weak_canvas = std::make_shared<WeakRef<GtkWidget>>(canvas.widget);
    std::weak_ptr<CanvasState> weak_state = canvas.state;
    // Undo and redo are enabled only while their stacks are non-empty.
    auto follow_history = [undo, redo](const CanvasState& state) {
        g_simple_action_set_enabled(undo.get(), !state.session.undo.empty());
        g_simple_action_set_enabled(redo.get(), !state.session.redo.empty());
    };
    // The state owns this callback, so it holds the state weakly; a strong capture would keep the
    // state alive through itself.
    canvas.state->redraw = std::make_shared<const std::function<void()>>(
        [toggles, weak_canvas, weak_state, follow_history] {
            std::shared_ptr<CanvasState> state = weak_state.lock();
            if (!state) return;
            sync_tool_toggles(toggles, state->tool);
            follow_history(*state);
            if (auto widget = weak_canvas->lock()) gtk_widget_queue_draw(widget.get());
        });
    // The redraw callback has not run yet, so the actions and the toggles get their first values
    // here.
    follow_history(*canvas.state);
    connect_editor_key_controller(window, canvas.state, toggles, canvas.widget);
    sync_tool_toggles(toggles, canvas.state->tool);
    return editor;
}

// Monitor geometries are collected in display order, and find_capture_monitor_index picks one; the
// result is null when there is no display or no match.
GdkMonitor* find_capture_monitor(GdkDisplay* display, const std::optional<LogicalRect>& placement) {
    if (!display) return nullptr;
    std::vector<GObjectPtr<GdkMonitor>> monitors = monitors_of(display);
    std::vector<LogicalRect> rects;
    for (const auto& monitor : monitors) {
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor.get(), &g);
        rects.push_back(rect_of(g));
    }
    std::optional<std::size_t> index = find_capture_monitor_index(rects, placement);
    // The display keeps its monitors alive.
    return index ? monitors[*index].get() : nullptr;
}

// The focus waits for an idle callback after presentation. The window is held strongly and the
// canvas weakly; the handle in focus_idle_ is replaced by a later call and dropped by dispose.
void EditorWindow::focus_canvas_soon() {
    auto window = GObjectPtr<GtkWindow>::retain(window_.get());
    auto weak_canvas = std::make_shared<WeakRef<GtkWidget>>(canvas_.get());
    focus_idle_ = add_idle([window, weak_canvas] {
        if (auto widget = weak_canvas->lock()) {
            gtk_window_set_focus(window.get(), widget.get());
            gtk_widget_grab_focus(widget.get());
        }
        return false;
    });
}

void present_editor_window(EditorWindow& editor, std::optional<LogicalRect> placement) {
    GtkWindow* window = editor.window();
    // Inline editors are laid out within their own bounds; without a display or a matching monitor
    // the window is only presented.
    if (editor.inline_bounds_) {
        const LogicalRect bounds = *editor.inline_bounds_;
        const LogicalRect image = inline_image_rect(bounds, placement);
        layout_editor_window(editor, bounds, image);
        gtk_window_present(window);
        schedule_editor_geometry_log(editor, bounds, image);
        editor.focus_canvas_soon();
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? find_capture_monitor(display, placement) : nullptr;
    if (!monitor) {
        gtk_window_present(window);
        editor.focus_canvas_soon();
        return;
    }
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    // A fullscreen window's coordinates start at the monitor's corner: a 2560 x 1440 monitor at
    // 1920,0 gives bounds {0, 0, 2560, 1440}, while the image is chosen against the monitor's own
    // geometry.
    const LogicalRect bounds{0, 0, static_cast<double>(g.width), static_cast<double>(g.height)};
    const LogicalRect image = choose_image_rect(rect_of(g), placement);
    layout_editor_window(editor, bounds, image);
    gtk_window_set_default_size(window, g.width, g.height);
    gtk_window_fullscreen_on_monitor(window, monitor);
    gtk_window_present(window);
    schedule_editor_geometry_log(editor, bounds, image);
    editor.focus_canvas_soon();
}

void attach_inline_frame(EditorWindow& editor, RgbaImage full, LogicalRect crop, double scale) {
    // Only inline editors have a frame; otherwise the capture is dropped.
    if (editor.frame_) set_frame_capture(editor.frame_, std::move(full), crop, scale);
}

void layout_editor_window(EditorWindow& editor, const LogicalRect& bounds,
                          const LogicalRect& image) {
    *editor.image_rect_ = image;
    if (editor.frame_ && editor.frame_->area) {
        // The frame area reaches from the origin to the far edges of the bounds: bounds {100, 50,
        // 800, 600} give 900 x 650.
        gtk_widget_set_size_request(editor.frame_->area, gtk_size(bounds.x + bounds.width),
                                    gtk_size(bounds.y + bounds.height));
        gtk_widget_queue_draw(editor.frame_->area);
    }
    const auto natural = [](GtkWidget* bar) {
        int width = 0, height = 0;
        // A for_size of -1 measures each bar's natural size without a constraint.
        gtk_widget_measure(bar, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
        gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &height, nullptr, nullptr);
        return EditorSize{static_cast<double>(width), static_cast<double>(height)};
    };
    const BarPlacement bars = place_editor_bars(bounds, image, natural(editor.toolbar_.tool_bar),
                                                natural(editor.toolbar_.action_bar));
    gtk_widget_set_size_request(editor.canvas_.get(), gtk_size(image.width),
                                gtk_size(image.height));
    GtkFixed* fixed = GTK_FIXED(editor.fixed_);
    // On whole pixels, as its size is: GTK draws the canvas's picture tile
    // by tile, and tiles that meet at half a pixel leave a dark seam between
    // them (a capture fitted to a smaller monitor is centred so).
    gtk_fixed_move(fixed, editor.canvas_.get(), gtk_size(image.x), gtk_size(image.y));
    gtk_fixed_move(fixed, editor.toolbar_.tool_bar, bars.tool_bar.x, bars.tool_bar.y);
    gtk_fixed_move(fixed, editor.toolbar_.action_bar, bars.action_bar.x, bars.action_bar.y);
}

void schedule_editor_geometry_log(EditorWindow& editor, const LogicalRect& bounds,
                                  const LogicalRect& image) {
    auto window = GObjectPtr<GtkWindow>::retain(editor.window_.get());
    auto destroyed = editor.destroyed_;
    // Retries every 80 ms until the window has a positive size. Once the window is destroyed it
    // stops waiting and prints whatever size it reads.
    editor.geometry_timer_ = add_timeout(kGeometryLogMs, [window, bounds, image, destroyed] {
        const int width = gtk_widget_get_width(GTK_WIDGET(window.get()));
        const int height = gtk_widget_get_height(GTK_WIDGET(window.get()));
        // A window not laid out yet (a busy machine) has no size to report;
        // the line waits for it rather than printing 0x0.
        if ((width <= 0 || height <= 0) && !*destroyed) return true;
        const std::string line = editor_geometry_line(bounds, image, width, height);
        std::fprintf(stderr, "%s\n", line.c_str());
        return false;
    });
}

void refresh_editor_hints(EditorWindow& editor) {
    if (editor.state_) refresh_toolbar_hints(editor.toolbar_, *editor.state_->settings);
}

// Idempotent through disposed_; reached from dispose() and from the destructor.
void dispose_editor_window(EditorWindow& editor) {
    if (editor.disposed_) return;
    editor.disposed_ = true;
    *editor.closed_ = true;
    // Dropping redraw keeps later canvas changes from touching the toolbar's actions.
    if (editor.state_) editor.state_->redraw.reset();
    // The frame's handlers go with the window's widgets, but nothing of
    // theirs may reach back into this record.
    if (editor.frame_) editor.frame_->relayout = {};
    editor.focus_idle_.reset();
    GtkWindow* window = editor.window();
    if (*editor.destroyed_) {
        // The user closed it already; its widgets are gone with it.
        if (editor.canvas_) detach_canvas(editor.canvas_.get());
        editor.canvas_.reset();
        editor.fixed_ = nullptr;
        return;
    }
    // Popovers come down first, and the action group and controllers go next, so no button or
    // shortcut can reach the canvas while it is detached and the child removed; the close comes
    // last.
    pop_down_popovers(GTK_WIDGET(window));
    gtk_widget_insert_action_group(GTK_WIDGET(window), "win", nullptr);
    remove_event_controllers(GTK_WIDGET(window));
    if (editor.canvas_) detach_canvas(editor.canvas_.get());
    gtk_window_set_child(window, nullptr);
    editor.canvas_.reset();
    editor.fixed_ = nullptr;
    gtk_window_close(window);
}

void EditorWindow::dispose() {
    dispose_editor_window(*this);
}

// Runs dispose only while a window is still held.
EditorWindow::~EditorWindow() {
    if (window_) dispose_editor_window(*this);
}

}  // namespace vindara
