#pragma once
// The two effect images that blur and pixelate annotations paint from: a
// Gaussian blur of the whole base image and a block-mean pixelation of it.

#include <cstdint>

#include "utilities/rgba_image.h"

namespace vindara {

// The blur strength for an image of this size: one hundredth of its shorter
// side, at least 6 px.
float blur_sigma(std::uint32_t width, std::uint32_t height);

// A Gaussian blur of every channel with blur_sigma's strength, edges
// extended. Its cost per pixel does not depend on the strength, and it runs
// on all cores.
RgbaImage blur_whole_image(const RgbaImage& image);
RgbaImage blur_whole_image(const RgbaImage& image, float sigma);

// The slow, exact separable Gaussian (kernel cut at 4 sigma, double
// precision) that the fast blur is measured against.
RgbaImage gaussian_blur_exact(const RgbaImage& image, double sigma);

// Every n x n block, aligned to the image's top-left corner, filled with the
// floor of its mean per channel.
RgbaImage pixelate_image(const RgbaImage& image, std::uint32_t block);

// The same pixels as pixelate_image for the rectangle (x, y, width, height),
// which must lie inside the image, computing only the blocks under it.
RgbaImage pixelate_region(const RgbaImage& image, std::uint32_t block, std::uint32_t x,
                          std::uint32_t y, std::uint32_t width, std::uint32_t height);

// The block size a pixelate box of this size uses.
std::uint32_t pixelate_block_size(double box_width, double box_height);

}  // namespace vindara
