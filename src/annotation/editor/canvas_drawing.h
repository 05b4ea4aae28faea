#pragma once
// What the canvas shows: the document's picture (the base image with every
// annotation, kept between redraws and repainted only where the document
// changed) and, over it, what is being edited: the shape being drawn, the
// pending crop, the selection with its handles and the text being typed.
// cairo only; the canvas widget hands these to GTK.

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "annotation/editor/canvas_drag.h"
#include "utilities/cairo_image.h"
#include "utilities/geometry.h"

namespace vindara {

// The pixels an annotation can paint, with a margin for antialiasing; text
// is measured with `measure`'s font machinery.
PixelBox annotation_paint_area(const Annotation& annotation, cairo_t* measure);

// The flattened document in cairo's premultiplied ARGB32, of the base
// image's size.
class CanvasPicture {
  public:
    CanvasPicture();
    // Brings the picture up to date with the session and returns the area
    // that changed (empty when nothing did). Only the changed area is
    // painted again; the result is the same, byte for byte, as painting the
    // whole picture. Keeps the session's blur cache like the renderer does.
    PixelBox update(AnnotationSession& session);
    // Repaints the whole picture (what update does the first time).
    void render_all(AnnotationSession& session);
    // Null until the first update, or when cairo could not make a surface.
    cairo_surface_t* surface() const { return picture_.get(); }
    // Whether every pixel of the picture is opaque: the image's were, and
    // nothing painted over opaque pixels makes them translucent (shapes are
    // laid over them; blur and pixelation come from the opaque image).
    bool opaque() const { return opaque_; }
    // The blur of the base image for a blur box being dragged before any
    // blur annotation exists: made once per base image, not per frame.
    const RgbaImage* blur_for(AnnotationSession& session);
    cairo_t* measure() const { return measure_.get(); }

  private:
    void paint(AnnotationSession& session, const PixelBox& area);
    const RgbaImage* blurred_for_render(AnnotationSession& session);

    SharedImage base_;
    CairoSurfacePtr base_surface_;
    CairoSurfacePtr picture_;
    bool opaque_ = false;
    std::vector<Annotation> drawn_;
    SharedImage blur_;         // made from base_
    SharedImage blur_source_;  // the image blur_ was made from
    CairoContextPtr measure_;
};

// Only the decorations (shape being drawn, crop, selection, typed text) in
// image coordinates; `scale` is the display scale, for outlines of constant
// screen size.
void draw_canvas_decorations(CanvasState& state, CanvasPicture& picture, cairo_t* cr, double scale);
// Where the decorations can paint, in image pixels; empty when there are
// none.
PixelBox canvas_decoration_area(CanvasState& state, CanvasPicture& picture, double scale);

}  // namespace vindara
