#pragma once
// The decisions behind the settings window that need no widget: its size,
// its page names, which item each control starts on for a stored value, and
// the legal page's links.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/annotation_types.h"

namespace vindara {

struct SettingsWindowSize {
    int width = 800;
    int height = 600;
    bool operator==(const SettingsWindowSize&) const = default;
};

// 72 % of the first monitor's logical size, held to 640..800 by 440..600;
// 800 x 600 without a monitor.
SettingsWindowSize settings_window_size(std::optional<std::array<int, 2>> monitor);

// The stack names in sidebar order.
inline constexpr std::array<std::string_view, 3> kSettingsPages = {"general", "shortcuts", "legal"};
// The sidebar row of a page name; none for a name that is not a page.
std::optional<int> settings_page_row(std::string_view page);
// The page a new window shows: the name when it is a page, else "general".
std::string_view initial_settings_page(std::string_view page);

// The language drop-down's codes, item 0..8.
inline constexpr std::array<std::string_view, 9> kLanguageItemCodes = {
    "system", "en", "de", "es", "fr", "bs", "sr", "sr-Cyrl", "hr"};
// The item for a stored appLanguage; 0 (System) when absent or unknown.
unsigned language_item(const std::optional<std::string>& stored);
// saveFormat and uploadFormat: item 1 (JPEG) only for exactly "jpeg".
unsigned image_format_item(const std::optional<std::string>& stored);
// shareExpirationDays: item 1 (7 days) only when the value reads as 7.
unsigned share_expiry_item(const std::optional<std::string>& stored);
inline constexpr std::array<std::uint32_t, 2> kShareExpiryDays = {0, 7};

// The default-tool drop-down's order.
inline constexpr std::array<AnnotationTool, 10> kDefaultToolItems = {
    AnnotationTool::Pen,       AnnotationTool::Arrow,    AnnotationTool::Rectangle,
    AnnotationTool::Ellipse,   AnnotationTool::Text,     AnnotationTool::Line,
    AnnotationTool::Highlight, AnnotationTool::Pixelate, AnnotationTool::Blur,
    AnnotationTool::Crop};
// The item for a stored annotationTool: absent, unknown and "crop" show Pen
// (an editor never starts in crop).
unsigned default_tool_item(const std::optional<std::string>& stored);

// "#RRGGBB" of colour channels 0..1: each times 255, held to 0..255 and cut
// to an integer.
std::string annotation_color_hex(double red, double green, double blue);
// "22 px": the width without decimals.
std::string stroke_width_label(double width);

// The product web site, which the legal links and the menu's pages are on.
inline constexpr std::string_view kProductSite = "https://vindara.app";

struct LegalLink {
    std::string_view heading_key;
    std::string_view heading_fallback;
    std::string_view text_key;
    std::string_view text_fallback;
    std::string_view link_key;
    std::string_view link_fallback;
    std::string_view url;
};
// Privacy, terms, EULA, feedback, support.
const std::array<LegalLink, 5>& legal_link_rows();
// tr(key), or the fallback where no table holds the key.
std::string translated_or(std::string_view key, std::string_view fallback);

}  // namespace vindara
