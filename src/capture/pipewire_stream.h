#pragma once
// Reads one frame of a PipeWire video node: connect to the daemon, offer the
// formats we can convert, ask for CPU-readable buffers, and send back the
// first frame that arrives, or an error when none can be read in time. Trace
// lines ("[pipewire] ...") go to standard error only while
// VINDARA_PIPEWIRE_TRACE is present in the environment.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "capture/engine/pixel_format.h"
#include "utilities/channel.h"

struct spa_buffer;
struct spa_pod;
struct spa_pod_prop;

namespace vindara {

// One frame, its planes packed row after row without padding.
struct PipewireFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Bgrx;
};

// Why a PipeWire capture gave no frame. The stream thread reports the first
// and the last; the wait for its message adds ThreadEnded.
enum class PipewireFailure : std::uint8_t {
    NoFrameInTime = 3,      // the deadline passed without a frame
    ThreadEnded = 4,        // the thread ended without a frame or an error
    UnreadableBuffers = 5,  // buffers came, but their CPU-readable bytes fell short of a frame
};

struct PipewireError {
    PipewireFailure code = PipewireFailure::NoFrameInTime;
};

using PipewireMessage = std::variant<PipewireFrame, PipewireError>;

inline constexpr std::chrono::seconds kPipewireFrameDeadline{20};

// The thread body. Sends at most one message of its own (the deadline); the
// stream's process callback sends the frames and read errors. Leaves its loop
// once `stop` is set, within about 20 ms.
void run_pipewire_capture_thread(std::uint32_t node_id, Sender<PipewireMessage> sender,
                                 std::shared_ptr<std::atomic<bool>> stop,
                                 std::chrono::milliseconds deadline = kPipewireFrameDeadline);

// The format offer (an EnumFormat object pod) and the buffer request.
std::vector<std::uint8_t> build_enum_format_param();
std::vector<std::uint8_t> build_buffers_param();

// The buffer memory types asked for: VINDARA_PIPEWIRE_MEMMASK as an unsigned
// 32-bit decimal (an optional '+', digits only), else MemPtr | MemFd.
std::uint32_t parse_memory_mask(const std::optional<std::string>& value);

std::optional<std::uint32_t> read_pod_id_value(const spa_pod_prop* property);
std::optional<PixelFormat> read_video_format(const spa_pod* format);
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_video_size(const spa_pod* format);

// One buffer's frame, each plane read from its chunk (a plane without a
// mapping is mapped from its descriptor at its map offset), packed; none for
// an empty or corrupted buffer and for planes that cannot be read.
std::optional<std::vector<std::uint8_t>> read_spa_buffer(const spa_buffer* buffer,
                                                         PixelFormat format, std::uint32_t width,
                                                         std::uint32_t height);

void pipewire_trace(std::string_view text);

}  // namespace vindara
