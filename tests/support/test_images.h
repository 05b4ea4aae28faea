#pragma once
// Images for tests of the encoders and their users, and a look at the chunk
// layout the PNG writer produced.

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

// The w x h block of `image` at (x, y), which must lie inside it: what a crop
// there should give.
RgbaImage image_block(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h);

// The chunk types of a PNG in file order ("IHDR", "IDAT", ...); empty when
// the signature is missing.
std::vector<std::string> png_chunk_types(std::span<const std::uint8_t> bytes);

// Writes `image` as `<name>.png` into the folder VINDARA_TEST_SCREENSHOTS
// names, when it names one: a look at a window as the user has it, asked for
// by whoever runs the tests.
void keep_screenshot(const RgbaImage& image, const std::string& name);

}  // namespace vindara::testing
