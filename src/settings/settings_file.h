#pragma once
// The settings file's text form, apart from any lock or file, so that the
// reader can be fed arbitrary bytes.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

// Keys in byte order, the order the file is written in.
using SettingsTable = std::map<std::string, std::string>;

// Reads the whole file: one JSON object, optionally followed by white space.
// Strings are kept as they are, booleans become "true"/"false", numbers their
// decimal text; null, array and object members are skipped; a repeated name
// keeps its last value. Invalid UTF-8, a syntax error, trailing text, nesting
// deeper than 128 levels or a top-level value other than an object give none.
std::optional<SettingsTable> parse_settings_file(std::string_view bytes);

// The file's bytes: a pretty-printed object of string values, two-space
// indentation, no line feed after the closing brace; "{}" when empty.
std::string format_settings_file(const SettingsTable& table);

// The text a non-integer JSON number is stored as: the shortest digits that
// read back as the same double, with ".0" for whole values ("5.0", "2.5",
// "1e300", "1.5e-7").
std::string format_json_float(double value);

}  // namespace vindara
