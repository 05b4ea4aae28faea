/*
 * Converts between the settings file's JSON text and a flat map of string keys to string values.
 * Parsing checks UTF-8 first, hands the bytes to read_json_members with a depth cap, then turns
 * each scalar member into text through MemberText. Writing emits every entry as a quoted string in
 * the map's key order. format_json_float is the number-to-text step the parse path uses for
 * doubles, giving the shortest text that reads back as the same value.
 */
#include "settings/settings_file.h"

#include <glib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "utilities/json.h"

namespace vindara {

namespace {

// The nesting limit handed to read_json_members.
constexpr int kMaxDepth = 128;

// A member's text in the table; none for what the table does not keep.
struct MemberText {
    std::optional<std::string> operator()(const JsonNull&) const { return std::nullopt; }
    std::optional<std::string> operator()(const JsonNested&) const { return std::nullopt; }
    std::optional<std::string> operator()(bool value) const { return value ? "true" : "false"; }
    std::optional<std::string> operator()(std::int64_t value) const {
        return std::to_string(value);
    }
    std::optional<std::string> operator()(std::uint64_t value) const {
        return std::to_string(value);
    }
    std::optional<std::string> operator()(double value) const { return format_json_float(value); }
    // Takes the string by non-const reference and moves it out, which works because
    // parse_settings_file visits members it owns and then discards.
    std::optional<std::string> operator()(std::string& value) const { return std::move(value); }
};

}  // namespace

std::optional<SettingsTable> parse_settings_file(std::string_view bytes) {
    // Invalid UTF-8 is refused before any JSON is read, so the JSON reader only ever sees valid
    // UTF-8.
    if (!g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::nullopt;
    std::optional<JsonMembers> members = read_json_members(bytes, kMaxDepth);
    if (!members) return std::nullopt;
    SettingsTable table;
    for (auto& [key, value] : *members)
        if (std::optional<std::string> text = std::visit(MemberText{}, value))
            table.emplace(key, std::move(*text));
    return table;
}

std::string format_settings_file(const SettingsTable& table) {
    if (table.empty()) return "{}";
    std::string out = "{\n";
    bool first = true;
    for (const auto& [key, value] : table) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        out += quote_json_string(key);
        out += ": ";
        // Every value is written as a JSON string, so a boolean or number read from the file comes
        // back quoted on the next write. Example: an object with a: 1 is written as {\n  "a":
        // "1"\n}.
        out += quote_json_string(value);
    }
    out += "\n}";
    return out;
}

std::string format_json_float(double value) {
    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "0.0";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (!text.empty() && text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e_at = text.find('e');
    // to_chars writes inf and nan without an exponent, so they are returned as they stand after
    // any minus sign.
    if (e_at == std::string_view::npos) return out + std::string(text);  // inf or nan
    std::string digits;
    for (char c : text.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());

    // The value is digits × 10^k; the decimal point falls after kk digits.
    const int length = static_cast<int>(digits.size());
    // Example 2.5: to_chars gives 2.5e+00, so digits is 25, exponent 0 and length 2, giving k -1
    // and kk 1 and the second branch, 2.5. For 1.5e-7 the digits are 15 and the exponent -7,
    // giving k -8 and kk -6, which falls to the last branch.
    const int k = exponent - (length - 1);
    const int kk = length + k;
    // Whole values with at most 16 digits before the point: 5e+00 gives k 0 and kk 1, so 5 plus
    // .0, and 1e15 gives 1000000000000000.0.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace vindara
