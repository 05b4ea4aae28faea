// Converting a 4K screen-cast frame to RGBA happens once per portal capture
// (and the X11 root image takes the same packed path). Goals: BGRx within
// 6 ms, NV12 and I420 within 15 ms. The plain per-pixel forms run alongside
// as the baseline the fast forms must match.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "capture/engine/frame_conversion.h"

namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

const std::vector<std::uint8_t>& frame_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(std::size_t{kWidth} * kHeight * 4);
        std::mt19937 random(1);
        for (auto& v : b) v = static_cast<std::uint8_t>(random());
        return b;
    }();
    return bytes;
}

void BM_ConvertFrame(benchmark::State& state, vindara::PixelFormat format) {
    const auto& bytes = frame_bytes();
    for (auto _ : state) {
        auto image = vindara::convert_frame_to_rgba(format, bytes, kWidth, kHeight);
        benchmark::DoNotOptimize(image->pixels.data());
    }
}
BENCHMARK_CAPTURE(BM_ConvertFrame, Bgrx, vindara::PixelFormat::Bgrx)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertFrame, Nv12, vindara::PixelFormat::Nv12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertFrame, I420, vindara::PixelFormat::I420)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainBgrx(benchmark::State& state) {
    const auto& bytes = frame_bytes();
    const auto layout = *vindara::packed_layout(vindara::PixelFormat::Bgrx);
    for (auto _ : state) {
        auto image = vindara::reference::convert_packed_to_rgba(bytes, kWidth, kHeight, layout);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_PlainBgrx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainNv12(benchmark::State& state) {
    const auto& bytes = frame_bytes();
    for (auto _ : state) {
        auto image = vindara::reference::convert_nv12_to_rgba(bytes, kWidth, kHeight, false);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_PlainNv12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
