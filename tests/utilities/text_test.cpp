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
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace vindara
