#pragma once
// Draws an editor's own window straight into its X window, the way the
// region overlay is drawn (capture/x11_window_painter.h tells why): on a 4K
// screen GTK's first full-screen frame alone would cost several times what
// the editor may take to show. Each picture is the window's background, the
// canvas painted from its picture, and the other widgets of the editor's
// layer (the two bars) from the render nodes GTK makes of them, in their
// order. Later pictures repaint what the canvas reports as changed and the
// widgets whose nodes GTK made anew (a hovered or pressed button). Popovers
// (hints, the colour and width choosers) are windows of their own, which GTK
// draws.

#include <gtk/gtk.h>

#include <memory>

namespace vindara {

class EditorPresenter {
  public:
    // Takes over the drawing of a realized editor window, whose layer of
    // widgets is `layer` (the canvas among them). None where that cannot be
    // done: GTK then draws the window.
    static std::unique_ptr<EditorPresenter> take_over(GtkWindow* window, GtkWidget* layer,
                                                      GtkWidget* canvas);

    struct State;
    explicit EditorPresenter(std::unique_ptr<State> state);
    EditorPresenter(const EditorPresenter&) = delete;
    EditorPresenter& operator=(const EditorPresenter&) = delete;
    // Hands the window back to GTK.
    ~EditorPresenter();

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vindara
