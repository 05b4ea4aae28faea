/*
 * Holds the pure parsing and decision functions over environment maps and file text, with no GTK
 * or bus involved. Small helpers split text into lines and fields, trim ASCII white space, compare
 * while ignoring ASCII case and parse decimals strictly; the exported rules combine them.
 * kdeglobals_says_dark tries the ColorScheme name first and only then the [Colors:Window]
 * background luminance.
 */
#include "utilities/desktop_rules.h"

#include <glib.h>

#include <charconv>
#include <vector>

namespace vindara {

namespace {

// This is a fixed ASCII set, so the current locale cannot change what counts as space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Sizes are compared first, so the comparison never reads past b, and "kde" does not match
    // "kdex" by prefix.
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    // g_ascii_tolower changes only A to Z, so the bytes of UTF-8 sequences pass through unchanged.
    for (char& c : lowered) c = g_ascii_tolower(c);
    return lowered;
}

// Lines end at a line feed; a carriage return before it belongs to the ending.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty text gives no lines, and a final line feed adds no empty last line. Example:
    // "a\r\nb\n" gives "a" and then "b"; "a\n\nb" gives "a", "" and "b".
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Unlike split_lines, this always yields at least one part and keeps empty parts. Example: ""
    // gives one empty part, and "a::b" gives "a", "" and "b".
    for (;;) {
        const auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars does not accept a leading '+', so one is skipped here; a lone "+" then becomes
    // empty and is rejected.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be the number. Example: "12px" reads 12 but leaves "px", so it is
    // rejected.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string_view> lookup(const EnvironmentMap& environment, std::string_view name) {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    // The view points into the map's own string and is valid only as long as that entry is.
    return std::string_view(found->second);
}

bool scheme_says_dark(std::string_view contents) {
    constexpr std::string_view kKey = "ColorScheme=";
    for (const auto line : split_lines(contents)) {
        const auto rest = trim_start(line);
        // The key is case-sensitive and must begin the line after its indentation. An empty value
        // is skipped, and the value is lowered before the search, so "BreezeDark" counts as dark.
        if (!rest.starts_with(kKey) || rest.size() == kKey.size()) continue;
        if (ascii_lower(rest.substr(kKey.size())).find("dark") != std::string::npos) return true;
    }
    return false;
}

bool window_background_says_dark(std::string_view contents) {
    constexpr std::string_view kKey = "BackgroundNormal=";
    bool in_window_colours = false;
    for (const auto raw : split_lines(contents)) {
        const auto line = trim(raw);
        // Any section header ends the window section; only an exact "[Colors:Window]" after
        // trimming opens it.
        if (line.starts_with("[")) {
            in_window_colours = line == "[Colors:Window]";
            continue;
        }
        if (!in_window_colours || !line.starts_with(kKey)) continue;
        std::vector<double> numbers;
        for (const auto piece : split(line.substr(kKey.size()), ',')) {
            // A piece that does not parse is simply dropped, so the count below decides. Example:
            // "255,255,255,128" gives four numbers and the line is skipped.
            if (const auto number = parse_decimal(trim(piece))) numbers.push_back(*number);
        }
        // Example: 49,54,59 gives 10.42 + 38.62 + 4.26 = 53.3, which is dark; 239,240,241 gives
        // about 240, which is light.
        if (numbers.size() != 3) continue;
        // Rec. 709 luma: the first usable triple decides, dark or not.
        return 0.2126 * numbers[0] + 0.7152 * numbers[1] + 0.0722 * numbers[2] < 128.0;
    }
    return false;
}

}  // namespace

bool is_kde_environment(const EnvironmentMap& environment) {
    // Only the word "true", in any case, counts; a value such as "1" does not.
    if (const auto full = lookup(environment, "KDE_FULL_SESSION");
        full && equals_ignoring_ascii_case(*full, "true"))
        return true;
    // KDE_SESSION_VERSION counts with any value, even an empty one.
    if (lookup(environment, "KDE_SESSION_VERSION")) return true;
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"}) {
        const auto value = lookup(environment, name);
        // Only whole parts match, and an invalid value skips just that variable. Example:
        // "ubuntu:KDE" matches on its second part, while "KDE-Plasma" matches nothing.
        if (!value || !g_utf8_validate_len(value->data(), value->size(), nullptr)) continue;
        for (const auto part : split(*value, ':')) {
            if (equals_ignoring_ascii_case(part, "kde") ||
                equals_ignoring_ascii_case(part, "plasma"))
                return true;
        }
    }
    return false;
}

DisplayBackend display_backend_for(std::optional<std::string_view> gdk_backend, DisplayKind kind) {
    // An empty optional compares unequal, and so does any value other than these exact words.
    // Example: "wayland,x11" falls through to the display kind.
    if (gdk_backend == "x11") return DisplayBackend::X11;
    if (gdk_backend == "wayland") return DisplayBackend::Wayland;
    switch (kind) {
        case DisplayKind::Wayland:
            return DisplayBackend::Wayland;
        case DisplayKind::X11:
            return DisplayBackend::X11;
        // With no display or an unknown kind, the result is None unless GDK_BACKEND named a
        // backend.
        case DisplayKind::NoDisplay:
        case DisplayKind::Other:
            break;
    }
    return DisplayBackend::None;
}

bool settings_ini_names_theme(std::string_view contents) {
    constexpr std::string_view kKey = "gtk-theme-name=";
    for (const auto line : split_lines(contents)) {
        const auto rest = trim_start(line);
        // The value must be more than white space, so "gtk-theme-name=   " names no theme.
        if (rest.starts_with(kKey) && !trim(rest.substr(kKey.size())).empty()) return true;
    }
    return false;
}

bool kdeglobals_says_dark(std::string_view contents) {
    // The background is consulted only when the scheme name does not already say dark.
    return scheme_says_dark(contents) || window_background_says_dark(contents);
}

std::optional<std::string> choose_breeze_theme(bool dark, bool breeze_dark_installed,
                                               bool breeze_installed) {
    // When the colours are dark but Breeze-Dark is missing, light Breeze is the fallback.
    if (dark && breeze_dark_installed) return "Breeze-Dark";
    if (breeze_installed) return "Breeze";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir(const EnvironmentMap& environment) {
    // An empty XDG_CONFIG_HOME still wins here and yields an empty path.
    if (const auto config = lookup(environment, "XDG_CONFIG_HOME"))
        return std::filesystem::path(std::string(*config));
    // HOME is used only when XDG_CONFIG_HOME is absent from the map.
    if (const auto home = lookup(environment, "HOME"))
        return std::filesystem::path(std::string(*home) + "/.config");
    return std::nullopt;
}

}  // namespace vindara
