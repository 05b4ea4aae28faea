#pragma once
// The JSON the agent writes and reads by hand: string literals for the files
// and reports it writes, and the flat objects it reads (its settings file,
// the share service's answers) without building their nested values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vindara {

// ---- Writing -----------------------------------------------------------------

// The escape of one byte inside a JSON string, as the JSON library writes it:
// a backslash before '"' and '\\', \b \f \n \r \t, \u00xx for the other
// control characters, any other byte as it is. Writes at most 6 bytes to
// `out` and returns how many; safe in a signal handler.
std::size_t json_escape_byte(unsigned char byte, char* out) noexcept;

// A JSON string literal with those escapes; other characters as they are.
std::string quote_json_string(std::string_view text);

// ---- Reading -----------------------------------------------------------------

struct JsonNull {
    bool operator==(const JsonNull&) const = default;
};
// An array or object; its contents are not kept.
struct JsonNested {
    bool operator==(const JsonNested&) const = default;
};
using JsonValue =
    std::variant<JsonNull, bool, std::int64_t, std::uint64_t, double, std::string, JsonNested>;
// By name; a repeated name keeps its last value.
using JsonMembers = std::map<std::string, JsonValue, std::less<>>;

// Which top-level members to keep; every one when empty.
using JsonMemberFilter = std::function<bool(std::string_view name)>;

// The top-level members of the JSON object `text` is, read from the parser's
// events. A syntax error (strict: comments and trailing text are errors too),
// a top-level value other than an object, or nesting deeper than `max_depth`
// levels (the object itself is the first) give none; the depth limit stops
// the parse where it is crossed.
std::optional<JsonMembers> read_json_members(std::string_view text, int max_depth,
                                             const JsonMemberFilter& keep = {});

// The members named in `names` that are strings, read by the same rules (a
// name whose last value is no string is left out).
using JsonStrings = std::map<std::string, std::string, std::less<>>;
std::optional<JsonStrings> read_json_strings(std::string_view text, int max_depth,
                                             std::initializer_list<std::string_view> names);

}  // namespace vindara
