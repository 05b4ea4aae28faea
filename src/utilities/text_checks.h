#pragma once
// Small checks on outside text shared by the parsers of the bottom layer:
// environment values, translation files and timestamps all arrive as bytes
// that may be anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). NUL bytes are valid characters.
bool is_valid_utf8(std::string_view text);

// An optional "+" or "-" followed by one or more ASCII digits and nothing else
// (leading zeros allowed, no spaces); none when the value does not fit 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The text without the Unicode white space at either end (the characters with
// the White_Space property). The text is assumed to be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The value of an environment variable when it is set and valid UTF-8 (the
// empty string counts as set); none otherwise.
std::optional<std::string> env_utf8(const char* name);

}  // namespace vindara
