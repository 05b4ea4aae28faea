#pragma once
// Draws the selection overlay straight into its X window through the
// overlay's painter (x11_window_painter.h tells why). Later pictures repaint
// only what changed around the selection.

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "capture/selection_draw.h"
#include "capture/x11_window_painter.h"

namespace vindara {

class X11OverlayPresenter {
  public:
    // The picture for the drawing area at width x height, in its coordinates.
    using SceneSource = std::function<std::optional<OverlayScene>(int width, int height)>;

    // Takes over the drawing of a realized window whose only content is
    // `area`. None where that cannot be done (not X11, a remote display, no
    // MIT-SHM, a visual whose pixels are not cairo's): GTK then draws the
    // window as any other.
    // `band_bytes` sizes the painter's segment (x11_window_painter.h).
    static std::unique_ptr<X11OverlayPresenter> take_over(
        GtkWindow* window, GtkWidget* area, SceneSource scene,
        std::size_t band_bytes = X11WindowPainter::kBandBytes);

    // What take_over builds; a State can only be made there.
    struct State;
    explicit X11OverlayPresenter(std::unique_ptr<State> state);
    X11OverlayPresenter(const X11OverlayPresenter&) = delete;
    X11OverlayPresenter& operator=(const X11OverlayPresenter&) = delete;
    // Hands the window back to GTK, which repaints it whole.
    ~X11OverlayPresenter();

    // Asks for the next picture; only what differs from the last is sent.
    void queue_frame();
    // False once a failure handed the window back to GTK, which then draws
    // the area as any other widget.
    bool painting() const;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vindara
