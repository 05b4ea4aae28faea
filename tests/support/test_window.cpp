/*
 * Starts the separate test window program and checks captures against it. TestWindow passes the
 * program its size, mode and title and returns once the program announces its first picture.
 * find_test_window locates the four quadrant colours in a captured image, and
 * describe_test_window_mismatch compares their boxes with the split the program draws.
 */
#include "support/test_window.h"

#include <stdexcept>

namespace vindara::testing {
namespace {

// Alpha is ignored; only the red, green and blue bytes must equal the colour.
bool colour_matches(const std::uint8_t* pixel, std::uint32_t rgb) {
    // Exactly: the compositors copy a window's pixels unchanged.
    return pixel[0] == ((rgb >> 16) & 0xff) && pixel[1] == ((rgb >> 8) & 0xff) &&
           pixel[2] == (rgb & 0xff);
}

std::string box_text(const QuadrantBox& box) {
    return "(" + std::to_string(box.x0) + "," + std::to_string(box.y0) + ")-(" +
           std::to_string(box.x1) + "," + std::to_string(box.y1) + ")";
}

}  // namespace

TestWindow::TestWindow(TestWindowSpec spec) : spec_(std::move(spec)) {
    // Forces GTK's cairo renderer and turns off accessibility; the spec's own pairs are appended
    // after these.
    std::vector<std::pair<std::string, std::string>> environment = {
        {"GSK_RENDERER", "cairo"}, {"GTK_A11Y", "none"}, {"NO_AT_BRIDGE", "1"}};
    for (const auto& entry : spec_.environment) environment.push_back(entry);
    auto started = start_announcing(
        {VINDARA_TEST_WINDOW_PROGRAM, "{fd}", std::to_string(spec_.width),
         std::to_string(spec_.height), spec_.animate ? "animate" : "still", spec_.title},
        folder_.path() / "window.log", std::chrono::seconds(20), std::move(environment));
    if (!started)
        throw std::runtime_error("the test window did not show: " + started.error().message);
    process_ = std::move(started->process);
}

std::optional<std::vector<QuadrantBox>> find_test_window(const RgbaImage& image) {
    // One pass over the image grows a bounding box per colour, and any pixel of that colour
    // anywhere widens its box. The animated square covers only the quadrants' inner corners, so in
    // a window larger than the square the boxes still reach the centre lines.
    std::vector<QuadrantBox> boxes(4);
    std::vector<bool> seen(4, false);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* pixel = image.pixel(x, y);
            for (int i = 0; i < 4; ++i) {
                if (!colour_matches(pixel, kTestWindowColours[i])) continue;
                QuadrantBox& box = boxes[i];
                if (!seen[i]) {
                    box = {x, y, x + 1, y + 1};
                    seen[i] = true;
                } else {
                    box.x0 = std::min(box.x0, x);
                    box.y0 = std::min(box.y0, y);
                    box.x1 = std::max(box.x1, x + 1);
                    box.y1 = std::max(box.y1, y + 1);
                }
            }
        }
    }
    for (bool found : seen) {
        if (!found) return std::nullopt;
    }
    return boxes;
}

std::string describe_test_window_mismatch(const RgbaImage& image, const TestWindowSpec& spec) {
    auto found = find_test_window(image);
    if (!found) return "the test window's colours are not in the image";
    const auto& q = *found;
    const std::uint32_t w = static_cast<std::uint32_t>(spec.width);
    const std::uint32_t h = static_cast<std::uint32_t>(spec.height);
    // Each pair of neighbours must meet edge to edge, and the left column and top row must share
    // their outer edges.
    const bool placed = q[0].x1 == q[1].x0 && q[2].x1 == q[3].x0 && q[0].y1 == q[2].y0 &&
                        q[1].y1 == q[3].y0 && q[0].x0 == q[2].x0 && q[0].y0 == q[1].y0;
    // Sizes mirror the program's split. For a 321x241 window the left quadrants are 160 wide and
    // the right 161, the top 120 high and the bottom 121, and the four together span exactly
    // 321x241.
    const bool sized = q[0].width() == w / 2 && q[1].width() == w - w / 2 &&
                       q[0].height() == h / 2 && q[2].height() == h - h / 2 &&
                       q[3].x1 - q[0].x0 == w && q[3].y1 - q[0].y0 == h;
    if (placed && sized) return {};
    return "the quadrants are at " + box_text(q[0]) + " " + box_text(q[1]) + " " + box_text(q[2]) +
           " " + box_text(q[3]) + ", not a " + std::to_string(w) + "x" + std::to_string(h) +
           " window";
}

}  // namespace vindara::testing
