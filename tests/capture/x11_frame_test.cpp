// The X11 steps that need no server: root image bytes, the cursor blend, the
// window ranking and frame extents.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "capture/x11_capture.h"

namespace vindara {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Copies the four channel bytes of pixel (x, y) so whole pixels compare and print as one value.
Pixel at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// The byte count per pixel follows from the buffer length for a 2x1 image: 8 bytes means four, 6
// bytes means three, and 4 bytes means two, which is Unsupported.
TEST(X11RootImage, ReadsThreeOrFourBytesPerPixel) {
    // 2x1: blue, green, red (, unused) per pixel.
    const std::vector<std::uint8_t> four = {1, 2, 3, 99, 4, 5, 6, 99};
    auto image = convert_root_image(four, 2, 1);
    ASSERT_TRUE(std::holds_alternative<RgbaImage>(image));
    EXPECT_EQ(at(std::get<RgbaImage>(image), 0, 0), (Pixel{3, 2, 1, 255}));
    EXPECT_EQ(at(std::get<RgbaImage>(image), 1, 0), (Pixel{6, 5, 4, 255}));

    const std::vector<std::uint8_t> three = {1, 2, 3, 4, 5, 6};
    image = convert_root_image(three, 2, 1);
    ASSERT_TRUE(std::holds_alternative<RgbaImage>(image));
    EXPECT_EQ(at(std::get<RgbaImage>(image), 1, 0), (Pixel{6, 5, 4, 255}));

    const std::vector<std::uint8_t> two = {1, 2, 3, 4};  // a 16-bit server
    EXPECT_EQ(std::get<CaptureFailure>(convert_root_image(two, 2, 1)), CaptureFailure::Unsupported);
}

// Holds ARGB words, one per cursor pixel in row order. image() pairs them with a position, size
// and hotspot.
struct Cursor {
    std::vector<std::uint32_t> argb;
    CursorImage image(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                      std::uint16_t xhot, std::uint16_t yhot) const {
        return {x, y, w, h, xhot, yhot, argb};
    }
};

// A mid-grey opaque frame makes every blended change visible.
RgbaImage grey_frame(std::uint32_t w, std::uint32_t h) {
    RgbaImage frame(w, h);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        frame.pixels[i] = frame.pixels[i + 1] = frame.pixels[i + 2] = 100;
        frame.pixels[i + 3] = 255;
    }
    return frame;
}

// Half white blends as 128 + 100*127/255 = 177, and half black as 0 + 49 = 49. The transparent
// pixel leaves grey despite its stray colour.
TEST(X11Cursor, BlendsPremultipliedColourAndSkipsTransparentPixels) {
    // 2x2 cursor: opaque red, transparent with stray colour, half white, half black.
    const Cursor cursor{{0xFFFF0000u, 0x00FFFFFFu, 0x80808080u, 0x80000000u}};
    RgbaImage frame = grey_frame(4, 4);
    blend_cursor(frame, cursor.image(2, 2, 2, 2, 1, 1));  // top-left lands at (1,1)
    EXPECT_EQ(at(frame, 1, 1), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(frame, 2, 1), (Pixel{100, 100, 100, 255}));
    // 100 * 127 / 255 = 49 (truncated) + 128
    EXPECT_EQ(at(frame, 1, 2), (Pixel{177, 177, 177, 255}));
    EXPECT_EQ(at(frame, 2, 2), (Pixel{49, 49, 49, 255}));
    EXPECT_EQ(at(frame, 0, 0), (Pixel{100, 100, 100, 255}));
    EXPECT_EQ(at(frame, 3, 3), (Pixel{100, 100, 100, 255}));
}

// The cursor's top-left lands at (x - xhot, y - yhot). Each pixel's low byte, c*10 + r, reads back
// in the blue channel, so a shift would show.
TEST(X11Cursor, ClipsAtEveryEdgeWithoutShifting) {
    // 3x3 opaque cursor whose pixel (c, r) is coloured c*10 + r.
    Cursor cursor;
    for (std::uint32_t r = 0; r < 3; ++r) {
        for (std::uint32_t c = 0; c < 3; ++c) cursor.argb.push_back(0xFF000000u | (c * 10 + r));
    }
    struct Case {
        std::int16_t x, y;
        std::uint16_t xhot, yhot;
    };
    // The cases put the cursor at the origin, at the hotspot, past the right and bottom edges,
    // past the right edge alone, and past the left edge.
    const Case cases[] = {{0, 0, 1, 1}, {0, 0, 2, 2}, {3, 3, 0, 0}, {4, 0, 1, 1}, {-1, 2, 0, 0}};
    for (const auto& c : cases) {
        RgbaImage frame = grey_frame(5, 5);
        blend_cursor(frame, cursor.image(c.x, c.y, 3, 3, c.xhot, c.yhot));
        for (int py = 0; py < 5; ++py) {
            for (int px = 0; px < 5; ++px) {
                const int col = px - (c.x - c.xhot), row = py - (c.y - c.yhot);
                const bool covered = col >= 0 && col < 3 && row >= 0 && row < 3;
                const std::uint8_t blue = covered ? static_cast<std::uint8_t>(col * 10 + row) : 100;
                EXPECT_EQ(at(frame, px, py)[2], blue)
                    << c.x << "," << c.y << " at " << px << "," << py;
            }
        }
    }
}

// A zero-width cursor and one with no pixels leave the frame untouched. A 2x2 cursor given a
// single pixel draws only that one pixel.
TEST(X11Cursor, ShortPixelListAndEmptyCursorAreHarmless) {
    RgbaImage frame = grey_frame(4, 4);
    const RgbaImage before = frame;
    const Cursor empty{{}};
    blend_cursor(frame, empty.image(1, 1, 0, 3, 0, 0));
    blend_cursor(frame, empty.image(1, 1, 2, 2, 0, 0));  // no pixels at all
    EXPECT_EQ(frame, before);
    const Cursor one{{0xFF010203u}};
    blend_cursor(frame, one.image(1, 1, 2, 2, 0, 0));
    EXPECT_EQ(at(frame, 1, 1), (Pixel{1, 2, 3, 255}));
    EXPECT_EQ(at(frame, 2, 1), (Pixel{100, 100, 100, 255}));
}

// Windows reaching coordinate 8192, one pixel wide, or named kwin_wayland are dropped. The rest go
// by area: 90000, then two of 4000 kept in input order, 400 and 4.
TEST(X11Windows, RankKeepsCapturableWindowsLargestFirst) {
    auto window = [](const char* name, double x, double y, double w, double h, std::uint32_t id) {
        return WindowInfo{name, {x, y, w, h}, id};
    };
    const std::vector<WindowInfo> ranked = rank_capture_windows({
        window("thin", 0, 0, 1, 200, 1),
        window("far", 8192, 0, 500, 500, 2),
        window("low", 0, 8192, 500, 500, 3),
        window("kwin_wayland", 0, 0, 1000, 1000, 4),
        window("small", 10, 10, 20, 20, 5),
        window("first-equal", 0, 0, 100, 40, 6),
        window("negative", -50, -20, 300, 300, 7),
        window("second-equal", 0, 0, 40, 100, 8),
        window("just-inside", 8191, 8191, 2, 2, 9),
    });
    std::vector<std::uint32_t> ids;
    for (const auto& w : ranked) ids.push_back(w.window);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 6, 8, 5, 9}));
}

// With left 4, right 6, top 20 and bottom 2: x is 100-4 = 96, y is 50-20 = 30, width is 300+10 =
// 310 and height is 200+22 = 222. Fewer than four values leave the rectangle as it was.
TEST(X11Windows, FrameExtentsGrowTheRectangle) {
    const LogicalRect rect{100, 50, 300, 200};
    const std::uint32_t extents[] = {4, 6, 20, 2};  // left, right, top, bottom
    EXPECT_EQ(grow_by_frame_extents(rect, extents), (LogicalRect{96, 30, 310, 222}));
    const std::uint32_t zeros[] = {0, 0, 0, 0};
    EXPECT_EQ(grow_by_frame_extents(rect, zeros), rect);
    EXPECT_EQ(grow_by_frame_extents(rect, std::span(extents).first(3)), rect);
}

// Decodes up to the first NUL, or the whole text if there is none; a leading NUL gives an empty
// string. Invalid UTF-8 becomes U+FFFD, bytes EF BF BD.
TEST(X11Windows, WmClassInstanceIsTheTextBeforeTheFirstNul) {
    auto decode = [](std::string_view bytes) {
        return decode_wm_class_instance(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    };
    EXPECT_EQ(decode(std::string_view("xterm\0XTerm\0", 12)), "xterm");
    EXPECT_EQ(decode("no-nul"), "no-nul");
    EXPECT_EQ(decode(std::string_view("\0Class\0", 7)), "");
    EXPECT_EQ(decode("bad\xff"), "bad\xEF\xBF\xBD");  // replaced, not dropped
}

}  // namespace
}  // namespace vindara
