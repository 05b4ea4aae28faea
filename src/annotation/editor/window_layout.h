#pragma once
// Where things go in the editor window: the image's rectangle on its
// monitor, the two floating bars around it, and the line that reports the
// geometry. Plain arithmetic in window (logical) pixels.

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "utilities/geometry.h"

namespace vindara {

struct EditorSize {
    double width = 0;
    double height = 0;
};

inline constexpr double kBarGap = 8;     // between the image and a bar
inline constexpr double kBarMargin = 4;  // between a bar and the edge of the bounds
inline constexpr double kFallbackImageWidth = 960;
inline constexpr double kFallbackImageHeight = 720;

// The index of the first monitor that holds the whole placement; the first
// monitor when none does or the placement has no area; none without monitors.
std::optional<std::size_t> find_capture_monitor_index(std::span<const LogicalRect> monitors,
                                                      const std::optional<LogicalRect>& placement);

// The image's rectangle in the coordinates of a full-screen window on
// `monitor` (desktop coordinates): the capture's own place on its monitor,
// the whole monitor for a capture that covers it, or the capture fitted and
// centred; a centred 960 x 720 at most without a usable placement.
LogicalRect choose_image_rect(const LogicalRect& monitor,
                              const std::optional<LogicalRect>& placement);

// The image's rectangle inside an inline editor's bounds.
LogicalRect inline_image_rect(const LogicalRect& bounds,
                              const std::optional<LogicalRect>& placement);

struct BarPlacement {
    LogicalRect tool_bar;
    LogicalRect action_bar;
    bool operator==(const BarPlacement&) const = default;
};

// The tool bar beside the image (right preferred) and the action bar below
// it (above only when it does not fit below), both kept inside the bounds
// and apart from each other.
BarPlacement place_editor_bars(const LogicalRect& bounds, const LogicalRect& image,
                               EditorSize tool_bar, EditorSize action_bar);

// When the two bars overlap, moves the action bar beside the tool bar, or
// else the tool bar above or below the action bar, where that fits the
// bounds. Returns (action, tool).
std::pair<LogicalRect, LogicalRect> resolve_floating_overlap(const LogicalRect& action,
                                                             const LogicalRect& tool,
                                                             const LogicalRect& bounds);

// A coordinate as the geometry line prints it: the shortest decimal text
// that reads back to the same value, without a fraction when whole.
std::string format_geometry_number(double value);
// "Vindara: editor bounds=1920x1080 at (0, 0) image=... window=WxH"
std::string editor_geometry_line(const LogicalRect& bounds, const LogicalRect& image,
                                 int window_width, int window_height);

// A size for GTK: rounded half away from zero, held to the int range, NaN 0.
int gtk_size(double value);

}  // namespace vindara
