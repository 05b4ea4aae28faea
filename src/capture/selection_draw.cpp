/*
 * Paints the selection overlay with cairo. draw_selection_overlay paints the frozen frame through
 * its placement, dims the widget with four bands around the clamped selection, then adds the
 * border, the white handle squares and the size label. frozen_frame_surface turns RGBA bytes into
 * an RGB24 surface over huge-page-aligned memory when every pixel is opaque, and hands the image
 * to image_to_cairo_surface otherwise. selection_decoration_extents rebuilds the same boxes the
 * decorations use so a caller can bound a redraw. It shares measure_label and label_top with
 * draw_size_label, so a change to the label's layout reaches both.
 */
#include "capture/selection_draw.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vindara {

namespace {

void fill_band(cairo_t* cr, double x, double y, double w, double h) {
    // Only adds to the path; the caller fills all bands at once. A selection flush with the top
    // edge gives y0 = 0, and that zero-height band is skipped.
    if (w > 0 && h > 0) cairo_rectangle(cr, x, y, w, h);
}

// The handles sit on a rectangle grown by half a square, so that they lie
// just outside the selection's corners and edge midpoints.
std::vector<LogicalRect> handle_squares(const LogicalRect& clear) {
    const double half = kHandleSquare / 2;
    return selection_handle_positions({clear.x - half, clear.y - half, clear.width + kHandleSquare,
                                       clear.height + kHandleSquare});
}

struct LabelLayout {
    std::string text;
    double box_width = 72;
    double text_height = 18;
};

LabelLayout measure_label(cairo_t* cr, const LogicalRect& clear) {
    // The defaults of 72 and 18 stay when measuring fails, so the label box still has a size.
    LabelLayout label{selection_size_label(clear.width, clear.height)};
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 15);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, label.text.c_str(), &extents);
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        // The 12 is 6 of padding on each side, matching the text's start at clear.x + 6 in
        // draw_size_label.
        label.box_width = extents.width + 12;
        label.text_height = extents.height;
    }
    return label;
}

double label_top(const LogicalRect& clear) {
    return clear.y + clear.height + 4;
}

void draw_size_label(cairo_t* cr, const LogicalRect& clear) {
    const LabelLayout label = measure_label(cr, clear);
    const double top = label_top(clear);
    cairo_set_source_rgba(cr, 0, 0, 0, kLabelBackgroundAlpha);
    // The box is 8 taller than the text; with text 11 high it is 19 high, starting 4 below the
    // clear area.
    cairo_rectangle(cr, clear.x, top, label.box_width, label.text_height + 8);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_move_to(cr, clear.x + 6, top + label.text_height);
    cairo_show_text(cr, label.text.c_str());
}

// A whole screen is tens of megabytes written once in one go. Memory the
// kernel may back with huge pages takes a handful of page faults for that
// instead of thousands, which is most of the cost of a fresh buffer this size.
unsigned char* allocate_frame_memory(std::size_t bytes) {
    // 2 MiB, the alignment and rounding unit.
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // aligned_alloc needs a size that is a multiple of the alignment. A 1920-wide RGB24 frame has
    // stride 7680, so 1080 rows take 8,294,400 bytes, rounded up to 4 units: 8,388,608.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    // madvise only advises; its result is ignored, and the memory is usable either way.
    if (memory) madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(memory);
}

// Only this object's address serves as the key.
const cairo_user_data_key_t kFrameMemoryKey{};

// An RGB24 surface over memory of its own, freed with the surface; null when
// the memory or the surface cannot be had.
CairoSurfacePtr opaque_surface(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    // cairo gives a negative stride for a width it cannot handle.
    if (stride <= 0) return nullptr;
    unsigned char* memory =
        allocate_frame_memory(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    if (!memory) return nullptr;
    CairoSurfacePtr surface(
        cairo_image_surface_create_for_data(memory, CAIRO_FORMAT_RGB24, width, height, stride));
    // On success cairo frees the memory with the surface through the user data. If either step
    // fails the surface does not own it, so it is freed here after the surface is dropped.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface.get(), &kFrameMemoryKey, memory, std::free) !=
            CAIRO_STATUS_SUCCESS) {
        surface.reset();
        std::free(memory);
    }
    return surface;
}

}  // namespace

CairoSurfacePtr frozen_frame_surface(const RgbaImage& image) {
    static_assert(std::endian::native == std::endian::little,
                  "pixels are read as R, G, B, A bytes in one word");
    // Empty images and sizes past int's range, which cairo's int sizes cannot hold, go to the
    // general converter.
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu ||
        image.height > 0x7fffffffu)
        return image_to_cairo_surface(image);
    CairoSurfacePtr surface =
        opaque_surface(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!surface) return image_to_cairo_surface(image);
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    // AND of every word read so far: the top byte stays 0xff only while every pixel has alpha
    // 0xff.
    std::uint32_t alpha = 0xff000000u;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixel(0, y);
        auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // R, G, B, A in memory is one word A B G R; cairo wants x R G B.
            std::uint32_t word;
            std::memcpy(&word, in + 4 * static_cast<std::size_t>(x), 4);
            alpha &= word;
            // Bytes R=0x11 G=0x22 B=0x33 A=0xff read as 0xff332211. Keeping 0xff002200, moving R
            // to bits 16..23 and B to bits 0..7 gives 0xff112233.
            out[x] = (word & 0xff00ff00u) | ((word & 0xffu) << 16) | ((word >> 16) & 0xffu);
        }
        // Checked once per row, so a translucent pixel ends the work at the end of its row and the
        // partly filled surface is dropped.
        if ((alpha & 0xff000000u) != 0xff000000u) return image_to_cairo_surface(image);
    }
    // Tells cairo its data was written directly.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void paint_frozen_frame(cairo_t* cr, cairo_surface_t* frame, const FramePlacement& placement) {
    cairo_save(cr);
    cairo_translate(cr, placement.tx, placement.ty);
    // placement.scale is frame pixels per widget unit: at scale 2 a 3840-wide frame covers 1920
    // units.
    cairo_scale(cr, 1.0 / placement.scale, 1.0 / placement.scale);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr),
                             placement.nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
}

std::optional<LogicalRect> clear_area(const LogicalRect& s, double width, double height) {
    // A selection under 1 in either direction has no clear area.
    if (s.width < 1 || s.height < 1) return std::nullopt;
    // Each edge is clamped into the widget. A selection wholly outside, such as x = -50 with width
    // 30, still yields a rectangle of width 0 rather than none.
    const double x0 = std::min(std::max(s.x, 0.0), width);
    const double y0 = std::min(std::max(s.y, 0.0), height);
    const double x1 = std::min(std::max(s.x + s.width, 0.0), width);
    const double y1 = std::min(std::max(s.y + s.height, 0.0), height);
    return LogicalRect{x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
}

void draw_selection_decorations(cairo_t* cr, const LogicalRect& clear) {
    const double x0 = clear.x, y0 = clear.y, cw = clear.width, ch = clear.height;
    cairo_set_source_rgba(cr, kBorderRgb[0], kBorderRgb[1], kBorderRgb[2], 1.0);
    cairo_set_line_width(cr, 1);
    // Offset by half a pixel so the 1-wide line covers whole pixels just outside the clear area.
    cairo_rectangle(cr, x0 - 0.5, y0 - 0.5, cw + 1, ch + 1);
    cairo_stroke(cr);

    // All squares go into one path and take one fill.
    for (const LogicalRect& square : handle_squares(clear))
        cairo_rectangle(cr, square.x, square.y, square.width, square.height);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);

    draw_size_label(cr, clear);
}

LogicalRect selection_decoration_extents(cairo_t* cr, const LogicalRect& clear) {
    // The border's outer edge.
    double left = clear.x - 1, top = clear.y - 1;
    double right = clear.x + clear.width + 1, bottom = clear.y + clear.height + 1;
    for (const LogicalRect& square : handle_squares(clear)) {
        left = std::min(left, square.x);
        top = std::min(top, square.y);
        right = std::max(right, square.x + square.width);
        bottom = std::max(bottom, square.y + square.height);
    }
    // measure_label sets the font on cr; save and restore leave the caller's context as it was.
    cairo_save(cr);
    const LabelLayout label = measure_label(cr, clear);
    cairo_restore(cr);
    right = std::max(right, clear.x + label.box_width);
    // Same bottom as draw_size_label's box: label top plus text height plus 8.
    bottom = std::max(bottom, label_top(clear) + label.text_height + 8);
    // Antialiased glyph and square edges may reach a pixel further.
    constexpr double kMargin = 2;
    // Rounded outward to whole pixels, so the extents never cut a partly covered pixel.
    left = std::floor(left - kMargin);
    top = std::floor(top - kMargin);
    right = std::ceil(right + kMargin);
    bottom = std::ceil(bottom + kMargin);
    return {left, top, right - left, bottom - top};
}

void draw_selection_overlay(cairo_t* cr, int width, int height, const OverlayScene& scene) {
    const double W = width, H = height;
    // Without both a frame and a placement, only the dim and decorations are drawn.
    if (scene.frame && scene.placement) paint_frozen_frame(cr, scene.frame, *scene.placement);

    cairo_set_source_rgba(cr, 0, 0, 0, kDimAlpha);
    const std::optional<LogicalRect> clear = clear_area(scene.selection, W, H);
    if (!clear) {
        cairo_rectangle(cr, 0, 0, W, H);
        cairo_fill(cr);
        return;
    }

    // The four bands never overlap, so one fill dims each pixel once.
    const double x0 = clear->x, y0 = clear->y, cw = clear->width, ch = clear->height;
    fill_band(cr, 0, 0, W, y0);
    fill_band(cr, 0, y0 + ch, W, H - y0 - ch);
    // The side bands span only the clear area's height, so the corners belong to the top and
    // bottom bands.
    fill_band(cr, 0, y0, x0, ch);
    fill_band(cr, x0 + cw, y0, W - x0 - cw, ch);
    cairo_fill(cr);

    // Drawn after the dim so the decorations are not darkened.
    draw_selection_decorations(cr, *clear);
}

}  // namespace vindara
