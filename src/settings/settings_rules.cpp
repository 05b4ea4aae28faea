/*
 * Holds the settings window's choices that need no widget: the window size from the monitor, page
 * names, and mappings from stored setting values to drop-down items. It also formats colour and
 * width text, and provides the legal page's rows and a translation lookup with a fallback. Each
 * item lookup falls back to item 0 for an absent or unrecognised value, so a damaged settings file
 * still opens every control on a valid choice.
 */
#include "settings/settings_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "settings/app_settings.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

int scaled_and_held(int length, int low, int high) {
    // Rounded half away from zero, saturated to 32 bits, then held.
    double scaled = std::round(0.72 * static_cast<double>(length));
    // Saturating before the cast keeps the double-to-int conversion defined. Example: a 1920 x
    // 1080 monitor gives 1382 and 778, held to 800 and 600; a 1024 x 768 monitor gives 737 and
    // 553, both inside the range.
    scaled = std::clamp(scaled, static_cast<double>(std::numeric_limits<int>::min()),
                        static_cast<double>(std::numeric_limits<int>::max()));
    return std::clamp(static_cast<int>(scaled), low, high);
}

int channel_byte(double channel) {
    double scaled = std::clamp(channel * 255.0, 0.0, 255.0);
    // std::clamp leaves NaN as NaN because every comparison with it is false, so NaN is caught
    // after the clamp and becomes 0.
    if (std::isnan(scaled)) return 0;
    // The cast truncates: a channel of 0.5 gives 127.5 and so 127, written as 7F.
    return static_cast<int>(scaled);
}

}  // namespace

SettingsWindowSize settings_window_size(std::optional<std::array<int, 2>> monitor) {
    if (!monitor) return {};
    return {scaled_and_held((*monitor)[0], 640, 800), scaled_and_held((*monitor)[1], 440, 600)};
}

std::optional<int> settings_page_row(std::string_view page) {
    for (std::size_t i = 0; i < kSettingsPages.size(); ++i)
        if (kSettingsPages[i] == page) return static_cast<int>(i);
    return std::nullopt;
}

std::string_view initial_settings_page(std::string_view page) {
    auto row = settings_page_row(page);
    // A name that is not a page gives row 0, so an unknown request opens the general page.
    return kSettingsPages[static_cast<std::size_t>(row.value_or(0))];
}

unsigned language_item(const std::optional<std::string>& stored) {
    if (!stored) return 0;
    for (std::size_t i = 0; i < kLanguageItemCodes.size(); ++i)
        if (kLanguageItemCodes[i] == *stored) return static_cast<unsigned>(i);
    return 0;
}

unsigned image_format_item(const std::optional<std::string>& stored) {
    return stored && *stored == "jpeg" ? 1 : 0;
}

unsigned share_expiry_item(const std::optional<std::string>& stored) {
    if (!stored) return 0;
    auto days = parse_settings_int(*stored);
    // Only the value 7 selects item 1; 0, any other number and text parse_settings_int rejects all
    // give item 0.
    return days && *days == 7 ? 1 : 0;
}

unsigned default_tool_item(const std::optional<std::string>& stored) {
    auto tool = stored ? parse_annotation_tool(*stored) : std::nullopt;
    // Crop is turned away before the search, so it lands on item 0 like an unknown name.
    if (!tool || *tool == AnnotationTool::Crop) return 0;
    auto at = std::find(kDefaultToolItems.begin(), kDefaultToolItems.end(), *tool);
    // The item is the tool's position in kDefaultToolItems, the order the drop-down is built in.
    return static_cast<unsigned>(at - kDefaultToolItems.begin());
}

std::string annotation_color_hex(double red, double green, double blue) {
    // Eight bytes hold the hash sign, six hex digits and the terminator. Example: channels 1, 0.5
    // and 0 give #FF7F00.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", channel_byte(red), channel_byte(green),
                  channel_byte(blue));
    return text;
}

std::string stroke_width_label(double width) {
    char text[48];
    // %.0f rounds to a whole number rather than cutting: 22.4 gives 22 px and 22.6 gives 23 px.
    std::snprintf(text, sizeof text, "%.0f px", width);
    return text;
}

const std::array<LegalLink, 5>& legal_link_rows() {
    // The addresses are spelled out whole so they can be read (and checked)
    // where they stand; a test holds them to kProductSite.
    static const std::array<LegalLink, 5> rows = {{
        {"settings.legal.privacy", "Privacy", "settings.legal.privacyText",
         "Vindara screenshots stay on your computer unless you choose to share them. Shared "
         "links live on our servers until they expire.",
         "settings.legal.privacyLink", "See how your data is managed\u2026",
         "https://vindara.app/privacy"},
        {"settings.legal.terms", "Terms", "settings.legal.termsText",
         "Using Vindara and sharing links is governed by the Terms of Use.",
         "settings.legal.termsLink", "Read the Terms of Use\u2026", "https://vindara.app/terms"},
        {"settings.legal.eula", "EULA", "settings.legal.eulaText",
         "The Vindara app is licensed to you under the End User License Agreement.",
         "settings.legal.eulaLink", "Read the license agreement\u2026", "https://vindara.app/eula"},
        {"settings.legal.feedback", "Feedback", "settings.legal.feedbackText",
         "Request a feature, report a bug, or vote on ideas.", "settings.legal.feedbackLink",
         "Open the feedback board\u2026", "https://vindara.app/feedback"},
        {"settings.legal.support", "Support", "settings.legal.supportText",
         "Questions, problems, or ideas? We would love to hear from you.",
         "settings.legal.supportLink", "Contact support\u2026", "https://vindara.app/support"},
    }};
    // The array is a function-local static built on the first call, so the returned reference and
    // the string_views in it stay valid for the rest of the run.
    return rows;
}

std::string translated_or(std::string_view key, std::string_view fallback) {
    std::string text = tr(key);
    // A result equal to the key is read as no translation, so a translation that happens to match
    // its own key also falls back.
    return text == key ? std::string(fallback) : text;
}

}  // namespace vindara
