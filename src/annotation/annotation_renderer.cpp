/*
 * Draws annotations onto a copy of an image with cairo and returns plain RGBA. The copy is
 * converted to premultiplied ARGB32 in parallel row chunks, wrapped as a cairo surface without a
 * second buffer, drawn on in list order, and converted back in place. render_flattened_image feeds
 * this from a session, supplying a blurred base for blur boxes and keeping it in the session's
 * cache.
 */
#include "annotation/annotation_renderer.h"

#include <algorithm>
#include <climits>

#include "annotation/annotation_draw.h"
#include "annotation/annotation_effects.h"
#include "annotation/surface_pixels.h"
#include "utilities/cairo_image.h"
#include "utilities/parallel_rows.h"

namespace vindara {

std::optional<RgbaImage> render_annotations_onto_image(const RgbaImage& image,
                                                       const std::vector<Annotation>& annotations,
                                                       const RgbaImage* blurred) {
    // cairo takes sizes and strides as int, and an ARGB32 row needs width * 4 bytes. Larger images
    // are therefore refused before either value could overflow.
    if (image.width > INT_MAX / 4 || image.height > INT_MAX) return std::nullopt;
    RgbaImage out(image.width, image.height);
    if (out.empty()) return out;
    // An ARGB32 row is exactly width * 4 bytes, so cairo can draw straight
    // into the result's own buffer. Pixels are premultiplied on the way in
    // and un-premultiplied on the way out; a pixel that nothing drew over
    // comes back as it was.
    const int stride =
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width));
    if (stride < 0 || static_cast<std::size_t>(stride) != out.stride()) return std::nullopt;
    parallel_for_rows(image.height, kConvertChunkRows, [&](std::uint32_t begin, std::uint32_t end) {
        rgba_to_argb32_rows(image.pixel(0, begin), image.stride(), out.pixel(0, begin),
                            out.stride(), image.width, end - begin);
    });
    {
        CairoSurfacePtr surface(cairo_image_surface_create_for_data(
            out.pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
            static_cast<int>(image.height), stride));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
        CairoContextPtr cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
        for (const Annotation& annotation : annotations)
            draw_annotation(annotation, cr.get(), image, blurred);
        // The context is released before the surface is flushed and finished, and the surface is
        // destroyed when the block ends. No cairo object still refers to out's buffer when its
        // rows are converted back.
        cr.reset();
        cairo_surface_flush(surface.get());
        cairo_surface_finish(surface.get());
    }
    parallel_for_rows(image.height, kConvertChunkRows, [&](std::uint32_t begin, std::uint32_t end) {
        argb32_to_rgba_rows(out.pixel(0, begin), out.stride(), image.pixel(0, begin),
                            image.stride(), out.pixel(0, begin), out.stride(), image.width,
                            end - begin);
    });
    return out;
}

std::optional<RgbaImage> render_flattened_image(AnnotationSession& session) {
    const RgbaImage& base = *session.base_image;
    const bool any_blur =
        std::any_of(session.annotations.begin(), session.annotations.end(),
                    [](const Annotation& a) { return a.kind == AnnotationKind::Blur; });
    SharedImage blurred;
    if (any_blur) {
        const bool cache_fits = session.blur_cache && session.blur_cache->width == base.width &&
                                session.blur_cache->height == base.height;
        blurred = cache_fits ? session.blur_cache
                             : std::make_shared<const RgbaImage>(blur_whole_image(base));
    }
    auto rendered = render_annotations_onto_image(base, session.annotations, blurred.get());
    if (!rendered) return std::nullopt;
    // The cache changes only after a successful render. When no blur annotation remains, blurred
    // is null and this drops the cache.
    session.blur_cache = std::move(blurred);
    return rendered;
}

}  // namespace vindara
