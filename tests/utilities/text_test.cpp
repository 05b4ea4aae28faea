/*
 * Checks two UTF-8 text helpers against tables of inputs and expected outputs. The first trims
 * white space from both ends, including the multi-byte spaces. The second escapes text for
 * diagnostics: quotes, backslashes and control bytes are escaped in both modes, and bytes past
 * ASCII are escaped or kept depending on the BeyondAscii argument.
 */
#include "utilities/text.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n a b \n", "a b"},
        {"\xE2\x80\x83wide\xC2\xA0", "wide"},  // em space, no-break space
        {"\xE3\x80\x80x", "x"},                // ideographic space
        {"\xFF  ", "\xFF"},                    // invalid byte is kept
        {"  \xC3", "\xC3"},                    // cut sequence is kept
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
    };
    // Bytes that are not a whole UTF-8 sequence count as text, not space, so trimming stops at
    // them instead of dropping them.
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

TEST(EscapeForDiagnostics, PastAsciiEscapesOrKeepsAsAsked) {
    struct Case {
        std::string text;
        std::string escaped;
        std::string kept;
    };
    const Case cases[] = {
        {R"(say "hi" \ x)", R"(say \"hi\" \\ x)", R"(say \"hi\" \\ x)"},
        {std::string("a\0\t\r\n\x1b\x7f", 7), R"(a\0\t\r\n\u{1b}\u{7f})",
         R"(a\0\t\r\n\u{1b}\u{7f})"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"c1\xc2\x9b", R"(c1\u{9b})", "c1\xc2\x9b"},
        {"l\xe2\x80\xa8", R"(l\u{2028})", "l\xe2\x80\xa8"},
        {"bad\xff\xc3", R"(bad\x{ff}\x{c3})", "bad\xff\xc3"},
    };
    for (const Case& c : cases) {
        // The trace names the expected escape, because the raw input may hold NUL or control bytes
        // that print badly in a failure message.
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(escape_for_diagnostics(c.text), c.escaped);
        // With Kept, ASCII control bytes are still escaped; only the bytes past ASCII pass through
        // unchanged, including invalid ones.
        EXPECT_EQ(escape_for_diagnostics(c.text, BeyondAscii::Kept), c.kept);
    }
}

}  // namespace
}  // namespace vindara
