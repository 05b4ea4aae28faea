#pragma once
// Splits the rows of a frame into a few bands for the shared image workers.
// Large frames are memory-bound, so a few threads give most of the gain;
// small frames stay on the calling thread.

#include <cstdint>
#include <functional>

namespace vindara {

// Calls `band(first_row, end_row)` for disjoint bands covering [0, rows).
// `pixels_per_row` decides whether splitting is worth the thread start-up;
// `row_step` keeps band edges on multiples of it (2 for 4:2:0 chroma).
void for_each_row_band(std::uint32_t rows, std::uint64_t pixels_per_row, std::uint32_t row_step,
                       const std::function<void(std::uint32_t, std::uint32_t)>& band);

}  // namespace vindara
