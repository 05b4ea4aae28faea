/*
 * Escapes JSON strings byte by byte and reads the top-level members of a JSON object from
 * nlohmann's SAX parser events. read_json_members runs a TopLevelMembers handler through
 * sax_parse; the handler keeps scalars seen directly inside the top-level value under the last
 * wanted key, records arrays and objects only as JsonNested, and stops the parse once nesting
 * passes the limit. read_json_strings builds a name filter over that call and keeps only string
 * values.
 */
#include "utilities/json.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

namespace vindara {
namespace {

// Copies the literal without its terminating zero and returns its length, e.g. 2 for the escape of
// a line feed.
std::size_t copy(char* out, const char* text) noexcept {
    const std::size_t size = std::strlen(text);
    std::memcpy(out, text, size);
    return size;
}

// Collects the top-level members straight from the parser's events, so that
// nested values are never built and the depth limit stops the parse early.
class TopLevelMembers {
  public:
    using json = nlohmann::json;

    TopLevelMembers(int max_depth, const JsonMemberFilter& keep)
        : max_depth_(max_depth), keep_(keep) {}

    JsonMembers members;
    bool top_is_object = false;

    bool null() { return value(JsonNull{}); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(std::int64_t{v}); }
    bool number_unsigned(json::number_unsigned_t v) { return value(std::uint64_t{v}); }
    bool number_float(json::number_float_t v, const json::string_t&) { return value(double{v}); }
    bool string(json::string_t& v) { return value(std::move(v)); }
    // Returning false makes sax_parse stop and report failure.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (depth_ == 0) top_is_object = true;
        return open();
    }
    bool key(json::string_t& name) {
        // Keys inside nested values are ignored; depth 1 means directly inside the top-level
        // value.
        if (depth_ != 1) return true;
        // An empty filter keeps every member.
        wanted_ = !keep_ || keep_(name);
        if (wanted_) key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    bool value(JsonValue v) {
        // wanted_ is set only by a key event, so elements of a top-level array are never stored.
        if (depth_ == 1 && wanted_) members.insert_or_assign(key_, std::move(v));
        return true;
    }
    // The member is first marked JsonNested, then depth rises: with max_depth 2, the top object
    // goes to depth 1, a nested member to 2, and a value nested in that one to 3, which stops the
    // parse.
    bool open() {
        value(JsonNested{});
        return ++depth_ <= max_depth_;
    }
    bool close() {
        --depth_;
        return true;
    }

    const int max_depth_;
    // Held by reference, so the filter must outlive the reader; read_json_members keeps both on
    // its stack.
    const JsonMemberFilter& keep_;
    int depth_ = 0;
    bool wanted_ = false;
    std::string key_;
};

}  // namespace

std::size_t json_escape_byte(unsigned char byte, char* out) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '"':
            return copy(out, "\\\"");
        case '\\':
            return copy(out, "\\\\");
        case '\b':
            return copy(out, "\\b");
        case '\f':
            return copy(out, "\\f");
        case '\n':
            return copy(out, "\\n");
        case '\r':
            return copy(out, "\\r");
        case '\t':
            return copy(out, "\\t");
        default:
            break;
    }
    if (byte < 0x20) {
        std::memcpy(out, "\\u00", 4);
        out[4] = kHex[byte >> 4];
        out[5] = kHex[byte & 0xF];
        return 6;
    }
    out[0] = static_cast<char>(byte);
    return 1;
}

std::string quote_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Six bytes, the length of the longest escape.
    char escape[6];
    for (char c : text) out.append(escape, json_escape_byte(static_cast<unsigned char>(c), escape));
    out += '"';
    return out;
}

std::optional<JsonMembers> read_json_members(std::string_view text, int max_depth,
                                             const JsonMemberFilter& keep) {
    TopLevelMembers reader(max_depth, keep);
    try {
        // False when the text is malformed or a handler stopped the parse at the depth limit.
        if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false))
            return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        // Errors the parser throws instead of reporting also give none.
        return std::nullopt;
    }
    // A top-level number, string or array parses cleanly but is not an object.
    if (!reader.top_is_object) return std::nullopt;
    return std::move(reader.members);
}

std::optional<JsonStrings> read_json_strings(std::string_view text, int max_depth,
                                             std::initializer_list<std::string_view> names) {
    std::optional<JsonMembers> members =
        read_json_members(text, max_depth, [&](std::string_view name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    if (!members) return std::nullopt;
    JsonStrings strings;
    for (auto& [name, value] : *members)
        if (auto* string = std::get_if<std::string>(&value))
            strings.emplace(name, std::move(*string));
    return strings;
}

}  // namespace vindara
