#pragma once
// The editor window: the full-screen surface on which a capture is
// annotated, with the canvas, the two floating bars and the window actions.
// A normal editor gets a window of its own on the monitor that holds the
// capture; an inline editor is built inside the region overlay's window.

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "annotation/editor/canvas.h"
#include "annotation/editor/frame_area.h"
#include "annotation/editor/toolbars.h"
#include "annotation/editor/window_layout.h"
#include "utilities/glib_ptr.h"

namespace vindara {

class EditorWindow {
  public:
    EditorWindow() = default;
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;
    // Disposes the editor when that was not done yet.
    ~EditorWindow();

    // The window was asked to close; the poll tick then disposes it.
    bool closed() const { return closed_ && *closed_; }
    GtkWindow* window() const { return window_.get(); }
    void dispose();

    const std::shared_ptr<CanvasState>& canvas_state() const { return state_; }
    GtkWidget* canvas() const { return canvas_.get(); }
    const EditorToolbar& toolbar() const { return toolbar_; }
    GActionGroup* action_group() const { return G_ACTION_GROUP(toolbar_.action_group.get()); }
    std::optional<LogicalRect> image_rect() const { return *image_rect_; }
    const std::optional<LogicalRect>& inline_bounds() const { return inline_bounds_; }
    // The geometry line is still to be written.
    bool geometry_line_pending() const { return geometry_timer_.active(); }

    // An inline editor's frame around the image; none for a normal editor.
    const std::shared_ptr<FrameArea>& frame() const { return frame_; }

    void focus_canvas_soon();

  private:
    // The window's functions below build, lay out and dispose of it.
    friend std::unique_ptr<EditorWindow> build_editor_window(OwnedWindow,
                                                             std::optional<LogicalRect>,
                                                             AnnotationSession, const AppSettings&);
    friend void attach_inline_frame(EditorWindow&, RgbaImage, LogicalRect, double);
    friend void present_editor_window(EditorWindow&, std::optional<LogicalRect>);
    friend void layout_editor_window(EditorWindow&, const LogicalRect&, const LogicalRect&);
    friend void schedule_editor_geometry_log(EditorWindow&, const LogicalRect&, const LogicalRect&);
    friend void refresh_editor_hints(EditorWindow&);
    friend void dispose_editor_window(EditorWindow&);

    // The editor is in charge of its window, its own or the overlay's it
    // was handed: it goes when the editor does.
    OwnedWindow window_;
    std::shared_ptr<CanvasState> state_;
    // Kept beyond the window's own tree, so that disposing after the user
    // closed the window still reaches it.
    GObjectPtr<GtkWidget> canvas_;
    GtkWidget* fixed_ = nullptr;
    EditorToolbar toolbar_;
    std::shared_ptr<std::optional<LogicalRect>> image_rect_ =
        std::make_shared<std::optional<LogicalRect>>();
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
    std::optional<LogicalRect> inline_bounds_;
    std::shared_ptr<FrameArea> frame_;
    SourceHandle geometry_timer_;
    SourceHandle focus_idle_;
    bool disposed_ = false;
};

// A new window titled "Vindara" with the editor built in it, not shown yet.
std::unique_ptr<EditorWindow> create_editor_window(AnnotationSession session);
std::unique_ptr<EditorWindow> create_editor_window(AnnotationSession session,
                                                   const AppSettings& settings);
// Fills `window` with the editor, which takes charge of it. `inline_bounds`
// is the area of a reused overlay window; none for a window of the editor's
// own.
std::unique_ptr<EditorWindow> build_editor_window(OwnedWindow window,
                                                  std::optional<LogicalRect> inline_bounds,
                                                  AnnotationSession session,
                                                  const AppSettings& settings);
// Gives an inline editor the uncropped capture (`crop` is the part the
// editor shows, `scale` capture pixels per window unit), so that its frame
// shows it and can be dragged. Nothing for a normal editor.
void attach_inline_frame(EditorWindow& editor, RgbaImage full, LogicalRect crop, double scale);
// Places the image (`placement` in desktop units for a normal editor, in
// the window's own for an inline one), lays the window out, shows it
// full-screen on the capture's monitor and focuses the canvas.
void present_editor_window(EditorWindow& editor, std::optional<LogicalRect> placement);
void layout_editor_window(EditorWindow& editor, const LogicalRect& bounds,
                          const LogicalRect& image);
// The first monitor that holds the whole placement, else the first one.
GdkMonitor* find_capture_monitor(GdkDisplay* display, const std::optional<LogicalRect>& placement);
// Writes the geometry line to standard error 80 ms from now.
void schedule_editor_geometry_log(EditorWindow& editor, const LogicalRect& bounds,
                                  const LogicalRect& image);
void refresh_editor_hints(EditorWindow& editor);
void dispose_editor_window(EditorWindow& editor);

// Installs the window's key controller: editor shortcuts and tool letters,
// before the focused canvas sees the key.
void connect_editor_key_controller(GtkWindow* window, const std::shared_ptr<CanvasState>& state,
                                   const std::shared_ptr<ToolToggles>& toggles, GtkWidget* canvas);

}  // namespace vindara
