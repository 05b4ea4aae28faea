/*
 * Checks the annotation tool names and the hex color text that settings use. Each tool maps
 * one-to-one to its name in kAllAnnotationTools order, and parsing a name is exact and
 * case-sensitive. parse_color_hex accepts six or eight hex digits, with at most one leading # and
 * surrounding white space. format_color_hex writes upper case and adds alpha only when it is below
 * one, so parsing and then formatting gives canonical text.
 */
#include "settings/annotation_types.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

// Channels are fractions of 255, so "FF3B30" must parse to exactly these quotients; alpha 1.0 is
// fully opaque.
constexpr AnnotationColor kRed{1.0, 59 / 255.0, 48 / 255.0, 1.0};

TEST(AnnotationTool, NamesReadBackAndOtherTextIsNoTool) {
    const char* names[] = {"pen",  "arrow", "rectangle", "ellipse",   "text",
                           "blur", "crop",  "line",      "highlight", "pixelate"};
    for (std::size_t i = 0; i < kAllAnnotationTools.size(); ++i) {
        // Each tool's enum value equals its place in kAllAnnotationTools, and names[] follows the
        // same order.
        EXPECT_EQ(static_cast<std::size_t>(kAllAnnotationTools[i]), i);
        EXPECT_EQ(annotation_tool_name(kAllAnnotationTools[i]), names[i]);
        EXPECT_EQ(parse_annotation_tool(names[i]), kAllAnnotationTools[i]);
    }
    // No trimming, no other letter case and no prefix match: pixel does not give pixelate.
    for (const char* other : {"", "Pen", " pen", "pen ", "select", "pixel"})
        EXPECT_EQ(parse_annotation_tool(other), std::nullopt) << other;
}

TEST(ParseColorHex, ReadsSixAndEightDigitsAndRejectsTheRest) {
    struct Case {
        const char* text;
        std::optional<AnnotationColor> color;
    };
    // Six digits give an opaque color and eight add alpha, so 80 hex becomes 128/255. Three, five
    // or seven digits, non-hex letters, inner spaces, a second #, a + sign and empty input are
    // refused.
    const Case cases[] = {
        {" #ff3b30 ", kRed},
        {"FF3B30", kRed},
        {"#FF3B30", kRed},
        {"\xE2\x80\x83#FF3B30\n", kRed},  // Unicode white space is trimmed too
        {"#FF3B3080", AnnotationColor{1.0, 59 / 255.0, 48 / 255.0, 128 / 255.0}},
        {"#00000000", AnnotationColor{0, 0, 0, 0}},
        {"#FFF", std::nullopt},
        {"#FF3B3", std::nullopt},
        {"#GG0000", std::nullopt},
        {"##FF3B30", std::nullopt},
        {"#FF3B30F", std::nullopt},
        {"#FF 3B30", std::nullopt},
        {"+F3B30", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_color_hex(c.text), c.color) << c.text;
}

TEST(FormatColorHex, WritesUpperCaseWithAlphaOnlyBelowOne) {
    struct Case {
        AnnotationColor color;
        const char* text;
    };
    // Alpha 0.5 becomes 127.5, truncated to 7F. In the clamped row, 2.0 becomes FF, -1.0 becomes
    // 00, 0.5 becomes 7F, and alpha 1.5 is clamped to one and so not written.
    const Case cases[] = {
        {kRed, "#FF3B30"},
        {AnnotationColor{1.0, 59 / 255.0, 48 / 255.0, 0.5}, "#FF3B307F"},
        {AnnotationColor{2.0, -1.0, 0.5, 1.5}, "#FF007F"},  // clamped, truncated
        {AnnotationColor{0, 0, 0, 0}, "#00000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_color_hex(c.color), c.text) << c.text;

    // Parsing then formatting gives the canonical upper-case text.
    for (const char* text : {"#ff3b30", "#a1B2c3d4", "#123456FF"}) {
        auto color = parse_color_hex(text);
        ASSERT_TRUE(color.has_value()) << text;
        std::string expected = text;
        for (auto& ch : expected)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // #123456FF has full alpha, which the formatter leaves out, so the expected text drops its
        // last two characters.
        if (expected.size() == 9 && expected.ends_with("FF")) expected.resize(7);
        EXPECT_EQ(format_color_hex(*color), expected);
    }
}

}  // namespace
}  // namespace vindara
