#pragma once
// Resampling RGBA images to another size with a Lanczos filter of three lobes,
// for thumbnails: share thumbnails made from a capture, and the smaller copies
// the shares window draws. Runs on any thread.

#include <cstdint>

#include "utilities/rgba_image.h"

namespace vindara {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size of a `width` x `height` image whose longer side is brought down
// to `max_side`: both sides scaled by max_side / longer side, rounded to the
// nearest integer (halves away from zero) and at least 1. An image that
// already fits keeps its size.
ImageSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// The image resampled to `size` with a Lanczos3 filter widened by the
// reduction factor, so that downscaling averages every source pixel instead
// of skipping most of them. Colours are filtered premultiplied, so
// transparent pixels lend no colour to their neighbours. Large images are
// split by rows over the image worker pool. An empty source or size gives an
// empty image of that size.
RgbaImage resize_lanczos3(const RgbaImage& source, ImageSize size);

}  // namespace vindara
