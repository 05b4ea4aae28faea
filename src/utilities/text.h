#pragma once
// Small text helpers: trimming settings values, reading text from outside as
// UTF-8, and escaping it for a diagnostic line.

#include <string>
#include <string_view>

namespace vindara {

// Removes Unicode white space from both ends of UTF-8 text. Invalid UTF-8 is
// not white space, so it stops the trim and is kept.
std::string_view trim_unicode_space(std::string_view text);

// The bytes as UTF-8, with each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// What escape_for_diagnostics does past ASCII.
enum class BeyondAscii {
    // Read as UTF-8: the C1 controls and the Unicode line and paragraph
    // separators become \u{hex}, bytes that are not UTF-8 \x{hex}.
    Escaped,
    // Copied byte for byte.
    Kept,
};

// Text that is safe to put inside one diagnostic line: backslashes and double
// quotation marks get a backslash, tab, CR, LF and NUL their usual escapes,
// the other ASCII control characters and DEL become \u{hex}; past ASCII as
// `beyond_ascii` says. With it escaped, a terminal reading the result sees
// neither new lines nor escape sequences.
std::string escape_for_diagnostics(std::string_view text,
                                   BeyondAscii beyond_ascii = BeyondAscii::Escaped);

}  // namespace vindara
