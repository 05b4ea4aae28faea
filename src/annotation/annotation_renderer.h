#pragma once
// Flattening the document: the base image with every annotation drawn over
// it, for the canvas, saving, copying and sharing.

#include <optional>
#include <vector>

#include "annotation/annotation_session.h"
#include "utilities/rgba_image.h"

namespace vindara {

// The base image with all annotations in list order. Keeps the session's
// blur cache: made by the first render that needs it, reused after, dropped
// once no blur annotation is left. None when cairo cannot make its surface.
std::optional<RgbaImage> render_flattened_image(AnnotationSession& session);

// `image` with `annotations` drawn over it; pixelate boxes sample `image`,
// blur boxes paint from `blurred` (may be null: they then draw nothing).
std::optional<RgbaImage> render_annotations_onto_image(const RgbaImage& image,
                                                       const std::vector<Annotation>& annotations,
                                                       const RgbaImage* blurred);

}  // namespace vindara
