/*
 * Geometry for the editor window in logical pixels. It picks the monitor that holds a capture,
 * turns the capture's placement into the image rectangle in a full-screen window or inside an
 * inline editor's bounds, and sets the tool and action bars around that image, moving them apart
 * when they overlap. It also formats numbers for the geometry line and for GTK sizes. Each
 * function depends only on its arguments.
 */
#include "annotation/editor/window_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vindara {
namespace {

// Also false for NaN sizes, since every comparison with NaN fails.
bool has_area(const std::optional<LogicalRect>& rect) {
    return rect && rect->width > 0 && rect->height > 0;
}

LogicalRect centred(double width, double height, const LogicalRect& in) {
    return {in.x + (in.width - width) / 2, in.y + (in.height - height) / 2, width, height};
}

// Holds a bar of `size` at least kBarMargin inside both ends of the span from `low`; a bar too big
// for the span sits at the start. Example: low 0, extent 100, size 30 allows 4..66, so 80 becomes
// 66, while size 200 gives 4.
double clamp_into(double value, double low, double size, double extent) {
    return std::min(std::max(value, low + kBarMargin),
                    std::max(low + kBarMargin, low + extent - kBarMargin - size));
}

bool inside_margins(double x, double y, double width, double height, const LogicalRect& bounds) {
    return x >= bounds.x + kBarMargin && x + width <= bounds.x + bounds.width - kBarMargin &&
           y >= bounds.y + kBarMargin && y + height <= bounds.y + bounds.height - kBarMargin;
}

}  // namespace

std::optional<std::size_t> find_capture_monitor_index(std::span<const LogicalRect> monitors,
                                                      const std::optional<LogicalRect>& placement) {
    if (monitors.empty()) return std::nullopt;
    if (has_area(placement)) {
        const LogicalRect& p = *placement;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const LogicalRect& m = monitors[i];
            if (p.x >= m.x && p.x + p.width <= m.x + m.width && p.y >= m.y &&
                p.y + p.height <= m.y + m.height)
                return i;
        }
    }
    // Also reached when no monitor holds the whole placement, such as a capture spanning two
    // monitors.
    return 0;
}

LogicalRect choose_image_rect(const LogicalRect& m, const std::optional<LogicalRect>& placement) {
    const LogicalRect local{0, 0, m.width, m.height};
    // The negated tests also reject NaN sizes. Example: a 1920 x 1080 monitor gets a 960 x 720
    // image at (480, 180).
    if (!placement || !(placement->width >= 1) || !(placement->height >= 1)) {
        const double w = std::min(std::max(m.width, 2.0), kFallbackImageWidth);
        const double h = std::min(std::max(m.height, 2.0), kFallbackImageHeight);
        return centred(w, h, local);
    }
    const LogicalRect& p = *placement;
    const auto fitted = [&] {
        // Scaled down to fit, never up, and at least 2 x 2: 3840 x 2160 on a 2560 x 1440 monitor
        // gives s = 2/3 and 2560 x 1440 at (0, 0).
        const double s = std::min({m.width / p.width, m.height / p.height, 1.0});
        return centred(std::max(s * p.width, 2.0), std::max(s * p.height, 2.0), local);
    };
    if (!(m.width > 0) || !(m.height > 0)) return fitted();
    // A desktop placement inside the monitor becomes monitor-local by subtracting the monitor's
    // origin.
    if (p.x >= m.x && p.y >= m.y && p.x + p.width <= m.x + m.width &&
        p.y + p.height <= m.y + m.height)
        return {p.x - m.x, p.y - m.y, p.width, p.height};
    // Otherwise a placement that fits within the monitor's size is taken as already local.
    if (p.x + p.width <= m.width && p.y + p.height <= m.height) return p;
    // A placement starting within one unit of the monitor's origin or the desktop's, at least 99%
    // of the monitor on its larger ratio and of the same shape within 1%, covers the whole
    // monitor. Example: 3840 x 2160 at (0, 0) on a 1920 x 1080 monitor gives rx = ry = 2, so the
    // whole local monitor.
    const bool at_origin = (std::abs(p.x - m.x) <= 1 && std::abs(p.y - m.y) <= 1) ||
                           (std::abs(p.x) <= 1 && std::abs(p.y) <= 1);
    const double rx = p.width / m.width;
    const double ry = p.height / m.height;
    const double larger = std::max(rx, ry);
    if (at_origin && larger >= 0.99 && std::abs(rx - ry) / larger <= 0.01) return local;
    return fitted();
}

LogicalRect inline_image_rect(const LogicalRect& bounds,
                              const std::optional<LogicalRect>& placement) {
    // An inline placement is already in the window's units; the fallback is centred in `bounds`,
    // not at the origin.
    if (has_area(placement)) return *placement;
    const double w = std::min(std::max(bounds.width, 2.0), kFallbackImageWidth);
    const double h = std::min(std::max(bounds.height, 2.0), kFallbackImageHeight);
    return centred(w, h, bounds);
}

BarPlacement place_editor_bars(const LogicalRect& b, const LogicalRect& i, EditorSize tool,
                               EditorSize action) {
    const double tw = tool.width, th = tool.height, aw = action.width, ah = action.height;
    // Each flag says whether a bar fits on that side with kBarGap from the image and kBarMargin
    // from the bounds.
    const bool tool_right = b.x + b.width - kBarMargin >= i.x + i.width + kBarGap + tw;
    const bool tool_left = i.x - kBarGap - tw >= b.x + kBarMargin;
    const bool action_above = i.y - ah - kBarGap >= b.y + kBarMargin;
    const bool action_below = b.y + b.height - kBarMargin >= i.y + i.height + kBarGap + ah;

    double tx, ty, ax, ay;
    if (tool_right) {
        tx = i.x + i.width + kBarGap;
        ax = i.x + i.width - aw;
        // The action bar goes above only when it cannot go below; the tool bar then aligns with
        // the image's top, else its bottom, so both bars meet at one corner.
        if (action_above && !action_below) {
            ay = i.y - ah - kBarGap;
            ty = i.y;
        } else {
            ay = i.y + i.height + kBarGap;
            ty = i.y + i.height - th;
        }
    } else if (action_above && tool_left && !action_below) {
        tx = i.x - tw - kBarGap;
        ty = i.y;
        ax = i.x;
        ay = i.y - ah - kBarGap;
    } else if (action_below && tool_left) {
        tx = i.x - tw - kBarGap;
        ty = i.y + i.height - th;
        ax = i.x;
        ay = i.y + i.height + kBarGap;
    } else {
        tx = i.x + i.width + kBarGap;
        ty = i.y + i.height - th;
        ax = i.x + i.width - aw;
        ay = i.y + i.height + kBarGap;
    }
    const LogicalRect tool_rect{clamp_into(tx, b.x, tw, b.width), clamp_into(ty, b.y, th, b.height),
                                tw, th};
    const LogicalRect action_rect{clamp_into(ax, b.x, aw, b.width),
                                  clamp_into(ay, b.y, ah, b.height), aw, ah};
    // resolve_floating_overlap takes and returns the action bar first.
    auto [a, t] = resolve_floating_overlap(action_rect, tool_rect, b);
    return {t, a};
}

std::pair<LogicalRect, LogicalRect> resolve_floating_overlap(const LogicalRect& a,
                                                             const LogicalRect& t,
                                                             const LogicalRect& b) {
    const double overlap_x = std::min(a.x + a.width, t.x + t.width) - std::max(a.x, t.x);
    const double overlap_y = std::min(a.y + a.height, t.y + t.height) - std::max(a.y, t.y);
    // Bars that only touch, or have NaN edges, count as not overlapping.
    if (!(overlap_x > 0 && overlap_y > 0)) return {a, t};
    const double a_cx = a.x + a.width / 2, a_cy = a.y + a.height / 2;
    const double t_cx = t.x + t.width / 2, t_cy = t.y + t.height / 2;

    // The action bar is first tried on the tool bar's side where its own centre lies. Bottoms
    // align when the tool bar's centre is not below the action bar's, otherwise tops align.
    const double beside_x = a_cx > t_cx ? t.x + t.width + kBarGap : t.x - kBarGap - a.width;
    const double beside_y = t_cy <= a_cy ? t.y + t.height - a.height : t.y;
    if (inside_margins(beside_x, beside_y, a.width, a.height, b))
        return {{beside_x, beside_y, a.width, a.height}, t};

    // Failing that, the tool bar stacks above the action bar when its centre is not below it, else
    // below it; when neither fits, the overlap stays.
    const double stacked_y = t_cy <= a_cy ? a.y - kBarGap - t.height : a.y + a.height + kBarGap;
    if (inside_margins(t.x, stacked_y, t.width, t.height, b))
        return {a, {t.x, stacked_y, t.width, t.height}};
    return {a, t};
}

std::string format_geometry_number(double value) {
    if (value == 0) return "0";  // also -0
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string editor_geometry_line(const LogicalRect& bounds, const LogicalRect& image,
                                 int window_width, int window_height) {
    const auto n = format_geometry_number;
    return "Vindara: editor bounds=" + n(bounds.width) + "x" + n(bounds.height) + " at (" +
           n(bounds.x) + ", " + n(bounds.y) + ") image=" + n(image.width) + "x" + n(image.height) +
           " at (" + n(image.x) + ", " + n(image.y) + ") window=" + std::to_string(window_width) +
           "x" + std::to_string(window_height);
}

int gtk_size(double value) {
    // Example: 2.5 gives 3, -2.5 gives -3, and 1e10 gives the int maximum.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

}  // namespace vindara
