#pragma once
// UTF-8 helpers for text that comes from the share service.

#include <string>
#include <string_view>

namespace vindara {

// The bytes as UTF-8, with each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Text that is safe to put inside one diagnostic line: backslashes and double
// quotation marks get a backslash, tab, CR, LF and NUL their usual escapes,
// every other control character (C0, DEL, C1, the Unicode line and paragraph
// separators) becomes \u{hex}, and bytes that are not UTF-8 become \x{hex}.
// A terminal reading the result sees neither new lines nor escape sequences.
std::string escape_for_diagnostics(std::string_view text);

}  // namespace vindara
