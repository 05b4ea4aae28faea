#pragma once
// The PNG writer for captures; any thread may call it.

#include <optional>

#include "utilities/image_encoding.h"
#include "utilities/rgba_image.h"

namespace vindara {

// RGBA, 8 bits, not interlaced, adaptive per-row filters, only IHDR, IDAT and
// IEND. Large images are deflated in bands of rows on several threads; the
// bytes do not depend on the number of threads.
std::optional<ImageBytes> encode_png(const RgbaImage& image);

}  // namespace vindara
