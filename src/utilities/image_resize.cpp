#include "utilities/image_resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "utilities/parallel_rows.h"

namespace vindara {

namespace {

constexpr double kLobes = 3.0;

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The filter taps of every output position along one axis: output i reads
// source positions first[i] .. first[i] + count[i] - 1 with the weights
// weights[i * stride ...], which add up to 1.
struct AxisTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    std::size_t stride = 0;
};

AxisTaps axis_taps(std::uint32_t source_length, std::uint32_t target_length) {
    const double scale = double(source_length) / double(target_length);
    // Shrinking stretches the kernel over the source so that every source
    // pixel contributes; enlarging keeps it at its own width.
    const double filter_scale = std::max(scale, 1.0);
    const double support = kLobes * filter_scale;

    AxisTaps taps;
    taps.stride = std::size_t(std::ceil(2.0 * support)) + 2;
    taps.first.resize(target_length);
    taps.count.resize(target_length);
    taps.weights.assign(std::size_t(target_length) * taps.stride, 0.0f);
    std::vector<double> raw(taps.stride);
    for (std::uint32_t i = 0; i < target_length; ++i) {
        const double center = (double(i) + 0.5) * scale;
        auto low = std::int64_t(std::floor(center - support));
        auto high = std::int64_t(std::ceil(center + support));
        low = std::max<std::int64_t>(low, 0);
        high = std::min<std::int64_t>(high, source_length);
        double sum = 0.0;
        std::size_t n = 0;
        for (std::int64_t j = low; j < high && n < taps.stride; ++j, ++n) {
            raw[n] = lanczos3((double(j) + 0.5 - center) / filter_scale);
            sum += raw[n];
        }
        // Near the edges part of the kernel falls outside the image; the
        // taps that remain are scaled up to keep the brightness.
        if (std::fabs(sum) < 1e-12) {
            raw[0] = 1.0;
            n = std::max<std::size_t>(n, 1);
            sum = 1.0;
            for (std::size_t k = 1; k < n; ++k) raw[k] = 0.0;
        }
        taps.first[i] = std::uint32_t(low);
        taps.count[i] = std::uint32_t(n);
        for (std::size_t k = 0; k < n; ++k)
            taps.weights[std::size_t(i) * taps.stride + k] = float(raw[k] / sum);
    }
    return taps;
}

// One source row as premultiplied floats (0..255 per channel).
void premultiply_row(const std::uint8_t* row, std::uint32_t width, float* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const float a = row[4 * x + 3];
        const float f = a * (1.0f / 255.0f);
        out[4 * x + 0] = row[4 * x + 0] * f;
        out[4 * x + 1] = row[4 * x + 1] * f;
        out[4 * x + 2] = row[4 * x + 2] * f;
        out[4 * x + 3] = a;
    }
}

void resample_row(const float* source, const AxisTaps& taps, std::uint32_t target_width,
                  float* out) {
    for (std::uint32_t i = 0; i < target_width; ++i) {
        const float* w = taps.weights.data() + std::size_t(i) * taps.stride;
        const float* p = source + std::size_t(taps.first[i]) * 4;
        float r = 0, g = 0, b = 0, a = 0;
        for (std::uint32_t k = 0; k < taps.count[i]; ++k, p += 4) {
            r += w[k] * p[0];
            g += w[k] * p[1];
            b += w[k] * p[2];
            a += w[k] * p[3];
        }
        out[4 * i + 0] = r;
        out[4 * i + 1] = g;
        out[4 * i + 2] = b;
        out[4 * i + 3] = a;
    }
}

std::uint8_t to_byte(float value) {
    return std::uint8_t(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

void unpremultiply_row(const float* source, std::uint32_t width, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const float a = std::clamp(source[4 * x + 3], 0.0f, 255.0f);
        if (a < 0.5f) {
            out[4 * x + 0] = out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = 0;
            continue;
        }
        const float f = 255.0f / a;
        out[4 * x + 0] = to_byte(source[4 * x + 0] * f);
        out[4 * x + 1] = to_byte(source[4 * x + 1] * f);
        out[4 * x + 2] = to_byte(source[4 * x + 2] * f);
        out[4 * x + 3] = to_byte(a);
    }
}

}  // namespace

ImageSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= max_side || longer == 0) return {width, height};
    const double factor = double(max_side) / double(longer);
    auto side = [factor](std::uint32_t length) {
        return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(length) * factor)));
    };
    return {side(width), side(height)};
}

RgbaImage resize_lanczos3(const RgbaImage& source, ImageSize size) {
    RgbaImage target;
    target.width = size.width;
    target.height = size.height;
    target.pixels.resize(std::size_t(size.width) * size.height * 4);
    if (size.width == 0 || size.height == 0) return target;
    if (source.empty() || source.pixels.size() < std::size_t(source.width) * source.height * 4) {
        std::fill(target.pixels.begin(), target.pixels.end(), std::uint8_t{0});
        return target;
    }
    if (source.width == size.width && source.height == size.height) return source;

    const AxisTaps across = axis_taps(source.width, size.width);
    const AxisTaps down = axis_taps(source.height, size.height);
    const std::size_t row_floats = std::size_t(size.width) * 4;

    // Each band of output rows filters, across, only the source rows its
    // taps read, then down; bands share nothing but the read-only source.
    const std::uint32_t chunk = std::max<std::uint32_t>(8, size.height / 16);
    parallel_for_rows(size.height, chunk, [&](std::uint32_t begin, std::uint32_t end) {
        const std::uint32_t low = down.first[begin];
        std::uint32_t high = low;
        for (std::uint32_t y = begin; y < end; ++y)
            high = std::max(high, down.first[y] + down.count[y]);

        std::vector<float> source_row(std::size_t(source.width) * 4);
        std::vector<float> band(std::size_t(high - low) * row_floats);
        for (std::uint32_t y = low; y < high; ++y) {
            premultiply_row(source.pixel(0, y), source.width, source_row.data());
            resample_row(source_row.data(), across, size.width,
                         band.data() + std::size_t(y - low) * row_floats);
        }

        std::vector<float> sum(row_floats);
        for (std::uint32_t y = begin; y < end; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            const float* w = down.weights.data() + std::size_t(y) * down.stride;
            for (std::uint32_t k = 0; k < down.count[y]; ++k) {
                const float* row = band.data() + std::size_t(down.first[y] + k - low) * row_floats;
                const float weight = w[k];
                for (std::size_t x = 0; x < row_floats; ++x) sum[x] += weight * row[x];
            }
            unpremultiply_row(sum.data(), size.width, target.pixel(0, y));
        }
    });
    return target;
}

}  // namespace vindara
