#pragma once
// Images for tests of the encoders and their users, and an independent PNG
// reader (libpng itself) to check what the encoders wrote.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utilities/rgba_image.h"

namespace vindara::testing {

// A screen-like image: flat panels, a gradient, noisy "text" strokes and a
// band of translucent pixels, deterministic for a given seed.
RgbaImage sample_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

// Decodes a PNG with libpng into straight RGBA (any colour type is expanded);
// none when libpng rejects the data, including a bad CRC or zlib checksum.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// The chunk types of a PNG in file order ("IHDR", "IDAT", ...); empty when
// the signature is missing.
std::vector<std::string> png_chunk_types(std::span<const std::uint8_t> bytes);

}  // namespace vindara::testing
