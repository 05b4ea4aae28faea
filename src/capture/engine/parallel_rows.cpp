#include "capture/engine/parallel_rows.h"

#include <algorithm>
#include <thread>

#include "utilities/parallel_rows.h"

namespace vindara {

namespace {
// Below this many pixels a thread costs more than it saves.
constexpr std::uint64_t kPixelsPerBand = 256 * 1024;
// Beyond four the threads mostly wait for memory or for each other.
constexpr unsigned kMaxBands = 4;
}  // namespace

void for_each_row_band(std::uint32_t rows, std::uint64_t pixels_per_row, std::uint32_t row_step,
                       const std::function<void(std::uint32_t, std::uint32_t)>& band) {
    if (rows == 0) return;
    const std::uint64_t total = static_cast<std::uint64_t>(rows) * pixels_per_row;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t by_size = std::max<std::uint64_t>(1, total / kPixelsPerBand);
    const std::uint32_t steps = (rows + row_step - 1) / row_step;
    const auto bands =
        static_cast<std::uint32_t>(std::min<std::uint64_t>({by_size, cores, kMaxBands, steps}));
    if (bands <= 1) {
        band(0, rows);
        return;
    }
    const std::uint32_t steps_per_band = (steps + bands - 1) / bands;
    parallel_for_rows(rows, steps_per_band * row_step, band, bands);
}

}  // namespace vindara
