#pragma once
// Draws a GTK window straight into its X window. GTK would paint a picture
// of the window into a fresh buffer of its size and hand that to the server
// through another fresh one; on a large screen touching that much new memory
// is most of the wait before a full-screen window shows. Here each picture is
// painted band by band into one small shared segment that the server copies
// from, so nothing window-sized is made anew per window. What a picture
// holds and which parts of it changed is the client's to say.

#include <gtk/gtk.h>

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

    // Takes over the drawing of a realized window. None where that cannot
    // be done (not X11, a remote display, no MIT-SHM, a visual whose pixels
    // are not cairo's): GTK then draws the window as any other. `client`
    // must outlive the painter.
    static std::unique_ptr<X11WindowPainter> take_over(GtkWindow* window, Client& client);

    // What take_over builds; a State can only be made there.
    struct State;
    explicit X11WindowPainter(std::unique_ptr<State> state);
    X11WindowPainter(const X11WindowPainter&) = delete;
    X11WindowPainter& operator=(const X11WindowPainter&) = delete;
    // Hands the window back to GTK, which repaints it whole.
    ~X11WindowPainter();

    // Asks for the next picture.
    void queue_frame();

  private:
    std::unique_ptr<State> state_;
};

// Lets tests keep GTK drawing the windows these painters would take over,
// as it does where there is no X11.
void keep_gtk_drawing_for_testing(bool keep);

}  // namespace vindara
