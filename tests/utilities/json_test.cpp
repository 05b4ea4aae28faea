#include "utilities/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vindara {
namespace {

TEST(JsonWriting, StringLiteralsEscapeAsTheJsonLibraryDoes) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {R"(a "b" \ c)", R"("a \"b\" \\ c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f caf\xc3\xa9 \xff", "\"\x7f caf\xc3\xa9 \xff\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_json_string(c.text), c.literal) << c.literal;
}

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonReading, TopLevelMembersAreReadWithoutTheirNestedValues) {
    const auto members = read_json_members(
        R"({"s": "x", "t": true, "i": -3, "u": 18446744073709551615, "f": 2.5, "n": null,)"
        R"( "o": {"s": "inner"}, "a": [1, 2], "s2": "y", "s2": 7})",
        8);
    ASSERT_TRUE(members);
    const JsonMembers expected = {
        {"s", std::string("x")},
        {"t", true},
        {"i", std::int64_t{-3}},
        {"u", std::uint64_t{18446744073709551615u}},
        {"f", 2.5},
        {"n", JsonNull{}},
        {"o", JsonNested{}},
        {"a", JsonNested{}},
        {"s2", std::uint64_t{7}},  // the last of a repeated name
    };
    EXPECT_EQ(*members, expected);
}

TEST(JsonReading, OnlyTheMembersAskedForAreKept) {
    const auto members = read_json_members(R"({"id": "a", "url": 1, "other": "b", "url": "u"})", 8,
                                           [](std::string_view name) { return name != "other"; });
    ASSERT_TRUE(members);
    const JsonMembers expected = {{"id", std::string("a")}, {"url", std::string("u")}};
    EXPECT_EQ(*members, expected);
}

TEST(JsonReading, WhatIsNoFlatObjectWithinTheDepthGivesNone) {
    struct Case {
        std::string text;
        int max_depth;
        bool read;
    };
    const Case cases[] = {
        {"{}", 1, true},
        {R"({"a": )" + nested(3) + "}", 4, true},
        {R"({"a": )" + nested(4) + "}", 4, false},
        {"[]", 8, false},
        {R"("text")", 8, false},
        {R"({"a": 1} x)", 8, false},
        {R"({"a": 1, })", 8, false},
        {"{/* no */}", 8, false},
        {"", 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_json_members(c.text, c.max_depth).has_value(), c.read) << c.text;
}

}  // namespace
}  // namespace vindara
