/*
 * Converts annotation tools and colours to and from their stored text. Tool names come from a
 * table indexed in enum order. Colours go through a 24- or 32-bit hex value that is split into
 * channels from 0 to 1.
 */
#include "settings/annotation_types.h"

#include <algorithm>
#include <cstdio>

#include "utilities/text.h"

namespace vindara {

namespace {
// Ordered to match the AnnotationTool values, since a tool's number indexes this table and
// parse_annotation_tool casts the index back.
constexpr std::array<std::string_view, 10> kToolNames = {
    "pen",  "arrow", "rectangle", "ellipse",   "text",
    "blur", "crop",  "line",      "highlight", "pixelate"};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view annotation_tool_name(AnnotationTool tool) {
    return kToolNames[static_cast<std::size_t>(tool)];
}

std::optional<AnnotationTool> parse_annotation_tool(std::string_view name) {
    for (std::size_t i = 0; i < kToolNames.size(); ++i)
        if (kToolNames[i] == name) return static_cast<AnnotationTool>(i);
    return std::nullopt;
}

std::optional<AnnotationColor> parse_color_hex(std::string_view text) {
    std::string_view rest = trim_unicode_space(text);
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '#') rest.remove_prefix(1);
    if (rest.size() != 6 && rest.size() != 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : rest) {
        int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        // Each digit shifts in four bits, so eight digits fill the 32 bits exactly and nothing
        // overflows.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    auto channel = [&](int shift) { return ((value >> shift) & 0xFF) / 255.0; };
    if (rest.size() == 6) return AnnotationColor{channel(16), channel(8), channel(0), 1.0};
    // With eight digits alpha is the low byte: "#FF000080" gives red 1 and alpha 128/255, about
    // 0.502.
    return AnnotationColor{channel(24), channel(16), channel(8), channel(0)};
}

std::string format_color_hex(const AnnotationColor& color) {
    auto byte = [](double v) {
        // NaN clamps to 0.
        double clamped = v >= 0 ? std::min(v, 1.0) : 0.0;
        // Truncates rather than rounds: 0.5 × 255 = 127.5 becomes 127, written "7F".
        return static_cast<unsigned>(clamped * 255.0);
    };
    char buffer[16];
    if (color.alpha >= 1)
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", byte(color.red), byte(color.green),
                      byte(color.blue));
    else
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", byte(color.red),
                      byte(color.green), byte(color.blue), byte(color.alpha));
    return buffer;
}

}  // namespace vindara
