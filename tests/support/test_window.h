#pragma once
// A window of known colours on a real compositor, for tests that compare a
// capture with what is on the screen: four quadrants (top left, top right,
// bottom left, bottom right) of the colours below, undecorated. It is a
// separate GTK program (vindara_test_window), started on whatever display the
// environment names (WAYLAND_DISPLAY, else DISPLAY), and ended by process id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"
#include "utilities/rgba_image.h"

namespace vindara::testing {

// 0xRRGGBB, quadrant by quadrant: top left, top right, bottom left, bottom right.
inline constexpr std::uint32_t kTestWindowColours[4] = {0xE01B24, 0x26A269, 0x1C71D8, 0xF6D32D};
// Side of the square in the middle that an animated window repaints.
inline constexpr int kTestWindowAnimatedSquare = 16;

struct TestWindowSpec {
    int width = 320;
    int height = 240;
    // Keeps repainting a small square in the middle.
    bool animate = false;
    std::string title = "vindara test window";
    // Added to the test's environment for the program (e.g. GDK_BACKEND).
    std::vector<std::pair<std::string, std::string>> environment;
};

class TestWindow {
  public:
    // Returns once the window's first picture has reached the compositor.
    // Throws std::runtime_error with the program's output when it does not.
    explicit TestWindow(TestWindowSpec spec = {});

    const TestWindowSpec& spec() const { return spec_; }
    pid_t pid() const { return process_.pid(); }

  private:
    TestWindowSpec spec_;
    TempDir folder_{"vindara-test-window"};
    ChildProcess process_;
};

// Where the four quadrants are in an image (each the bounding box of the
// pixels of exactly its colour), or none when one of them is missing.
struct QuadrantBox {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 one past the end
    std::uint32_t width() const { return x1 - x0; }
    std::uint32_t height() const { return y1 - y0; }
};
std::optional<std::vector<QuadrantBox>> find_test_window(const RgbaImage& image);

// Checks that `image` shows the test window whole at scale 1: four
// quadrants in their places and of their sizes. Empty when it does, else
// what is wrong.
std::string describe_test_window_mismatch(const RgbaImage& image, const TestWindowSpec& spec);

}  // namespace vindara::testing
