#pragma once
// Drawing one annotation with cairo, in image pixels, onto whatever the
// context targets: the editor's canvas or the surface being flattened.

#include <cairo.h>

#include "annotation/annotation_session.h"
#include "utilities/rgba_image.h"

namespace vindara {

// Draws `annotation` in the context's current coordinates and leaves the
// context's state as it found it. `sample` is the image a pixelate box
// samples; `blurred` (may be null) the image a blur box paints from.
void draw_annotation(const Annotation& annotation, cairo_t* cr, const RgbaImage& sample,
                     const RgbaImage* blurred);

// Paints the part of `effect` (an image of the base image's size) under
// `rect`, clipped to rect and to the image.
void paint_effect_region(cairo_t* cr, const RgbaImage& effect, const LogicalRect& rect);

}  // namespace vindara
