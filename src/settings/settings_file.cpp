#include "settings/settings_file.h"

#include <glib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vindara {

namespace {

constexpr int kMaxDepth = 128;

// Collects the top-level members straight from the parser's events, so that
// nested values are never built and the depth limit stops the parse early.
class TopLevelMembers {
  public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    SettingsTable table;
    bool top_is_object = false;

    bool null() {
        skipped();
        return true;
    }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) { return scalar(std::to_string(value)); }
    bool number_float(number_float_t value, const string_t&) {
        return scalar(format_json_float(value));
    }
    bool string(string_t& value) { return scalar(std::move(value)); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (depth_ == 0) top_is_object = true;
        return open();
    }
    bool key(string_t& name) {
        if (depth_ == 1) key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    bool open() {
        skipped();
        ++depth_;
        return depth_ <= kMaxDepth;
    }
    bool close() {
        --depth_;
        return true;
    }
    // A later member of the same name counts even when it is one that is not
    // kept: the earlier value goes.
    void skipped() {
        if (depth_ == 1) table.erase(key_);
    }
    bool scalar(std::string value) {
        if (depth_ == 1) table.insert_or_assign(key_, std::move(value));
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

}  // namespace

std::optional<SettingsTable> parse_settings_file(std::string_view bytes) {
    if (!g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::nullopt;
    TopLevelMembers members;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(bytes, &members, nlohmann::json::input_format_t::json,
                                           /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!parsed || !members.top_is_object) return std::nullopt;
    return std::move(members.table);
}

std::string quote_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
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
    if (e_at == std::string_view::npos) return out + std::string(text);  // inf or nan
    std::string digits;
    for (char c : text.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());

    // The value is digits × 10^k; the decimal point falls after kk digits.
    const int length = static_cast<int>(digits.size());
    const int k = exponent - (length - 1);
    const int kk = length + k;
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
