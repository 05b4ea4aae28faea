#pragma once
// Encoding a captured image for saving, uploading or the clipboard: the
// formats, the choice between them, JPEG (over white) and TIFF. The PNG
// writer is `png_encoding.h`. Every encoder runs on any thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "utilities/rgba_image.h"

namespace vindara {

using ImageBytes = std::vector<std::uint8_t>;

inline constexpr int kJpegQuality = 82;

// The formats a capture is saved or uploaded in.
enum class ImageFormat : std::uint8_t { Png, Jpeg };

// PNG, or JPEG of the image flattened onto white. None when the encoder
// rejects the image (empty, too large for the format, or a pixel buffer that
// does not match the size); callers report "error.encode".
std::optional<ImageBytes> encode_capture_image(const RgbaImage& image, ImageFormat format);

// Baseline JFIF at quality 82 with every component sampled 1x1, after
// flattening onto white.
std::optional<ImageBytes> encode_jpeg(const RgbaImage& image);

// 8-bit RGBA with unassociated alpha, for clipboard readers that want TIFF.
std::optional<ImageBytes> encode_tiff(const RgbaImage& image);

// The image composited over opaque white. The arithmetic is single precision
// in a fixed order so that every build gives the same bytes.
RgbaImage flatten_onto_white(const RgbaImage& image);

}  // namespace vindara
