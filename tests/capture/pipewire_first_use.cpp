// A process with the capture code but without PipeWire's library loaded, as
// the agent is before its first portal capture: it captures one frame of a
// node and says whether the library was mapped before and after.
//
//   pipewire_first_use NODE
//       prints "before: mapped|unmapped", then "frame WIDTHxHEIGHT" or
//       "failure CODE", then "after: mapped|unmapped".
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "capture/pipewire_stream.h"
#include "capture/portal_capture.h"

namespace {

const char* pipewire_mapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    return text.find("libpipewire-0.3.so") != std::string::npos ? "mapped" : "unmapped";
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t node = 0;
    if (argc != 2 ||
        std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), node).ec != std::errc()) {
        std::fprintf(stderr, "usage: pipewire_first_use NODE\n");
        return 2;
    }
    std::printf("before: %s\n", pipewire_mapped());
    auto capture = vindara::spawn_pipewire_capture(node);
    if (!capture) {
        std::fprintf(stderr, "cannot start the capture thread\n");
        return 1;
    }
    vindara::PipewireWait result = vindara::wait_pipewire_frame(*capture, std::chrono::seconds(15));
    capture->stop->store(true);
    if (const auto* frame = std::get_if<vindara::PipewireFrame>(&result)) {
        std::printf("frame %ux%u\n", frame->width, frame->height);
    } else {
        std::printf("failure %d\n", static_cast<int>(std::get<vindara::PipewireFailure>(result)));
    }
    std::printf("after: %s\n", pipewire_mapped());
    return 0;
}
