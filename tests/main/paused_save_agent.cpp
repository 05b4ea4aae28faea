// The agent with a save that stops half way: the same start-up and run as the
// vindara executable, fed one capture through its capture queue, whose save
// waits after its first piece until the test writes a byte to descriptor
// RESUME_FD. The test sends its signals meanwhile.
//
//   paused_save_agent RESUME_FD WIDTH HEIGHT
//       prints "paused" when the save waits, "ended STATUS" after the run.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app_state.h"
#include "app/application.h"
#include "app/capture_session.h"
#include "app/process_setup.h"
#include "capture/capture_types.h"
#include "utilities/capture_saving.h"

namespace {

using namespace vindara;

int resume_fd = -1;
bool paused_once = false;

// Noise does not compress, so its PNG is about as large as its pixels and its
// save is written in several pieces.
RgbaImage noise_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image(width, height);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                p[c] = static_cast<std::uint8_t>(state >> 24);
            }
            p[3] = 255;
        }
    return image;
}

void pause_the_first_save(std::size_t, std::size_t) {
    if (std::exchange(paused_once, true)) return;
    std::printf("paused\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(resume_fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: paused_save_agent RESUME_FD WIDTH HEIGHT\n", stderr);
        return 2;
    }
    resume_fd = std::atoi(argv[1]);
    const auto width = static_cast<std::uint32_t>(std::atoi(argv[2]));
    const auto height = static_cast<std::uint32_t>(std::atoi(argv[3]));
    prepare_agent_process();
    set_capture_write_hook(pause_the_first_save);
    const int status = run_application(std::nullopt, [width, height](AppState& state) {
        if (!begin_capture_session(CaptureMode::Screen)) std::exit(3);
        CapturedImage captured;
        captured.logical_rect = {0, 0, static_cast<double>(width), static_cast<double>(height)};
        captured.image = noise_image(width, height);
        capture_queue(state)->push(CaptureOutcome(std::move(captured)));
    });
    std::printf("ended %d\n", status);
    return status;
}
