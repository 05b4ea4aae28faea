#pragma once
// The editor's tool and colour values with their text forms. They live here,
// at the bottom, because the settings store, the shortcut map, the settings
// pages and the editor all read and write them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

enum class AnnotationTool : std::uint8_t {
    Pen = 0,
    Arrow = 1,
    Rectangle = 2,
    Ellipse = 3,
    Text = 4,
    Blur = 5,
    Crop = 6,
    Line = 7,
    Highlight = 8,
    Pixelate = 9,
};

inline constexpr std::array<AnnotationTool, 10> kAllAnnotationTools = {
    AnnotationTool::Pen,     AnnotationTool::Arrow, AnnotationTool::Rectangle,
    AnnotationTool::Ellipse, AnnotationTool::Text,  AnnotationTool::Blur,
    AnnotationTool::Crop,    AnnotationTool::Line,  AnnotationTool::Highlight,
    AnnotationTool::Pixelate};

std::string_view annotation_tool_name(AnnotationTool tool);
// Exact, case-sensitive match of one of the ten names.
std::optional<AnnotationTool> parse_annotation_tool(std::string_view name);

struct AnnotationColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const AnnotationColor&) const = default;
};

// "#RRGGBB" or "#RRGGBBAA" (the "#" optional, white space around ignored).
std::optional<AnnotationColor> parse_color_hex(std::string_view text);
// Upper-case "#RRGGBB", or "#RRGGBBAA" when alpha is below 1.
std::string format_color_hex(const AnnotationColor& color);

}  // namespace vindara
