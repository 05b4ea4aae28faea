#pragma once
// The selection overlay's painter: draws the overlay's window straight into
// its X window. GTK would paint a picture of the window into a fresh buffer
// of its size and hand that to the server through another fresh one; on a
// large screen touching that much new memory is most of the wait before a
// full-screen window shows. Here each picture is painted band by band into
// one small shared segment that the server copies from, so nothing
// window-sized is made anew per window. What a picture holds and which parts
// of it changed is the client's to say (x11_overlay_presenter.h).
//
// Whatever fails while the painter draws (a row wider than its segment, an
// X error, a band it cannot paint) hands the window back to GTK for good,
// and GTK repaints it whole.

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "capture/overlay_damage.h"

namespace vindara {

class X11WindowPainter {
  public:
    // The window's surface at one render, in device pixels.
    struct Surface {
        int device_width = 0;
        int device_height = 0;
        int scale = 1;
    };

    class Client {
      public:
        virtual ~Client() = default;
        // Called once per render: the device boxes to paint, within the
        // surface. `exposed` is what the server asked for again, in device
        // pixels, already among what must be painted when the picture is
        // otherwise unchanged.
        virtual std::vector<PixelBox> frame(const Surface& surface,
                                            const cairo_region_t* exposed) = 0;
        // Paints every pixel of `band` (device pixels) on a surface of the
        // band's extent; `cr` draws in the window's logical coordinates.
        virtual void paint(cairo_t* cr, const PixelBox& band) = 0;
    };

    // Takes over the drawing of a realized window that GTK has not drawn
    // yet. None where that cannot be done (not X11, a remote display, no
    // MIT-SHM, a visual whose pixels are not cairo's): GTK then draws the
    // window as any other. `client` must outlive the painter. Each half of
    // the shared segment holds `band_bytes`, or one row of the window as
    // it is now when that is more; the segment never grows.
    static std::unique_ptr<X11WindowPainter> take_over(GtkWindow* window, Client& client,
                                                       std::size_t band_bytes = kBandBytes);

    // Each half of the segment holds one band; a band of a 3840-pixel wide
    // screen is 34 rows. Small enough to be touched once per window at
    // little cost, large enough that a whole screen is a few dozen requests
    // and that a row of the widest window X allows fits.
    static constexpr std::size_t kBandBytes = std::size_t{512} << 10;

    // What take_over builds; a State can only be made there.
    struct State;
    explicit X11WindowPainter(std::unique_ptr<State> state);
    X11WindowPainter(const X11WindowPainter&) = delete;
    X11WindowPainter& operator=(const X11WindowPainter&) = delete;
    // Hands the window back to GTK, which repaints it whole.
    ~X11WindowPainter();

    // Asks for the next picture: of the painter, or of GTK once it has the
    // window back.
    void queue_frame();
    // False once a failure handed the window back to GTK.
    bool painting() const;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vindara
