#pragma once
// The reader of the share history file: a strict JSON reader that keeps only
// what a history needs, the top-level array's objects and their string
// members. The file holds up to fifty base64 thumbnails (tens of megabytes),
// so strings are scanned sixteen bytes a step, and a string without escapes
// is kept as a view into the text rather than copied. Any text that is not
// JSON, by RFC 8259, is refused as a whole.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindara {

// One member's value: its text when it is a JSON string; other values are
// checked and dropped.
struct HistoryJsonMember {
    std::string key;
    bool is_string = false;
    std::string_view raw;                   // the text read, when it held no escape
    std::optional<std::string> unescaped;   // the text, when it held one
    std::string_view text() const { return unescaped ? std::string_view(*unescaped) : raw; }
};

// An element of the top-level array: its members in file order when it is
// an object, none for any other value.
using HistoryJsonElement = std::optional<std::vector<HistoryJsonMember>>;

// The elements of `text` when it is one JSON array (a UTF-8 byte-order mark
// and white space around it allowed); none when it is not valid JSON or not
// an array.
std::optional<std::vector<HistoryJsonElement>> read_history_json(std::string_view text);

// The string member of that name, the last one when the key repeats (as a
// JSON object holds it); null when there is none or it is not a string.
const HistoryJsonMember* history_json_string(const std::vector<HistoryJsonMember>& members,
                                             std::string_view key);

}  // namespace vindara
