/*
 * Tests the settings file format in both directions: parse_settings_file turns a JSON object into
 * a flat table of strings, and format_settings_file writes such a table back. Reading keeps only
 * top-level string, boolean and number members, turns numbers into text, and rejects the whole
 * file on any error. Writing sorts keys by byte, indents by two spaces, ends without a line feed,
 * and must read back to the same table.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <string>

namespace vindara {
namespace {

TEST(SettingsFileReader, ReadsEachKindOfMember) {
    struct Case {
        const char* json;
        const char* key;
        std::optional<std::string> value;
    };
    // Booleans and numbers become their text. Integers keep every digit up to the 64-bit limits,
    // while fractions and larger integers are printed as doubles: 1e2 becomes 100.0 and the
    // 24-digit integer becomes 1.2345678901234569e23. Null, arrays and objects leave no entry.
    // With duplicate names the last member decides, even when it is one that leaves no entry.
    const Case cases[] = {
        {R"({"saveFormat": "jpeg"})", "saveFormat", "jpeg"},
        {R"({"s": ""})", "s", ""},
        {R"({"s": "caf\u00e9 \"q\" \\ \n"})", "s", "caf\xC3\xA9 \"q\" \\ \n"},
        {R"({"s": "\ud83d\ude00"})", "s", "\xF0\x9F\x98\x80"},
        {R"({"includeCursor": true})", "includeCursor", "true"},
        {R"({"b": false})", "b", "false"},
        {R"({"captureKeyCode": 65})", "captureKeyCode", "65"},
        {R"({"n": -3})", "n", "-3"},
        {R"({"n": 0})", "n", "0"},
        {R"({"n": 18446744073709551615})", "n", "18446744073709551615"},
        {R"({"n": -9223372036854775808})", "n", "-9223372036854775808"},
        {R"({"n": 5.0})", "n", "5.0"},
        {R"({"n": 2.5})", "n", "2.5"},
        {R"({"n": -0.5})", "n", "-0.5"},
        {R"({"n": 1e2})", "n", "100.0"},
        {R"({"n": 0.1})", "n", "0.1"},
        {R"({"n": 1e300})", "n", "1e300"},
        {R"({"n": 1.5e-7})", "n", "1.5e-7"},
        {R"({"n": 0.0001})", "n", "0.0001"},
        {R"({"n": 123456789012345678901234})", "n", "1.2345678901234569e23"},
        {R"({"x": null})", "x", std::nullopt},
        {R"({"x": [1, "a"]})", "x", std::nullopt},
        {R"({"x": {"y": "z"}})", "x", std::nullopt},
        {R"({"x": {"y": "z"}})", "y", std::nullopt},  // nested members are not settings
        {R"({"k": "first", "k": "second"})", "k", "second"},
        {R"({"k": "first", "k": null})", "k", std::nullopt},  // the later member counts
        {R"({"k": "first", "k": [1]})", "k", std::nullopt},
        {R"({"k": {"k": "inner"}})", "k", std::nullopt},
        {R"({"k": 1, "k": "later"})", "k", "later"},
        {" \t\r\n{\"k\": \"v\"} \t\r\n", "k", "v"},
    };
    for (const auto& c : cases) {
        // Every row is valid JSON, so a table must come back; only the lookup of the key varies.
        auto table = parse_settings_file(c.json);
        ASSERT_TRUE(table.has_value()) << c.json;
        auto found = table->find(c.key);
        std::optional<std::string> value;
        if (found != table->end()) value = found->second;
        EXPECT_EQ(value, c.value) << c.json;
    }
}

// Builds an object whose "deep" member is depth-1 arrays nested inside one another, so the file
// nests depth levels counting the outer object. For example, nested(3) gives {"deep": [[]], "k":
// "v"}.
std::string nested(int depth) {
    std::string inner(static_cast<std::size_t>(depth - 1), '[');
    inner += std::string(static_cast<std::size_t>(depth - 1), ']');
    return "{\"deep\": " + inner + ", \"k\": \"v\"}";
}

TEST(SettingsFileReader, RejectsTheWholeFile) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Any fault anywhere fails the whole parse rather than dropping one member. That includes form
    // feed, which JSON does not count as white space, a comment, and a number beyond double range.
    const Case cases[] = {
        {"empty", ""},
        {"white space only", "  \n"},
        {"top-level array", R"([{"k": "v"}])"},
        {"top-level string", R"("k")"},
        {"top-level number", "7"},
        {"top-level null", "null"},
        {"trailing text", R"({"k": "v"} x)"},
        {"second object", R"({"k": "v"}{"j": "w"})"},
        {"trailing comma", R"({"k": "v",})"},
        {"unclosed", R"({"k": "v")"},
        {"comment", "{\"k\": \"v\"} // note"},
        {"invalid UTF-8 in a value", "{\"k\": \"\xC3\x28\"}"},
        {"invalid UTF-8 in a name", "{\"\xFF\": \"v\"}"},
        {"invalid UTF-8 after the value", "{\"k\": \"v\"} \xFF"},
        {"lone surrogate escape", R"({"k": "\ud800"})"},
        {"raw control character", "{\"k\": \"a\x01\"}"},
        {"number out of range", R"({"k": 1e400})"},
        {"nesting of 129 levels", nested(129)},
        {"nesting far too deep", nested(100000)},
        {"form feed as white space", "{\"k\": \"v\"}\f"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_settings_file(c.bytes).has_value()) << c.what;
}

// 128 levels is the deepest accepted, since nested(129) is refused above. The arrays leave no
// entry, so only k remains in the table.
TEST(SettingsFileReader, AcceptsNestingOfExactly128Levels) {
    auto table = parse_settings_file(nested(128));
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(*table, (SettingsTable{{"k", "v"}}));
}

TEST(SettingsFileWriter, WritesKeysInByteOrderWithTwoSpaceIndentAndNoFinalLineFeed) {
    SettingsTable table = {
        {"appLanguage", "de"},
        {"annotationTool", "arrow"},
        {"captureModifiers", "5"},
        {"captureKeyCode", "57"},
        {"Zeta", "upper"},
        {"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"},
        {"esc", "q\"b\\n\nt\tr\rb\bf\f\x01\x1f\x7f"},
    };
    const std::string expected =
        "{\n"
        "  \"Zeta\": \"upper\",\n"
        "  \"annotationTool\": \"arrow\",\n"
        "  \"appLanguage\": \"de\",\n"
        "  \"captureKeyCode\": \"57\",\n"
        "  \"captureModifiers\": \"5\",\n"
        "  \"esc\": \"q\\\"b\\\\n\\nt\\tr\\rb\\bf\\f\\u0001\\u001f\x7f\",\n"
        "  \"\xC3\xA9t\xC3\xA9\": \"caf\xC3\xA9\"\n"
        "}";
    EXPECT_EQ(format_settings_file(table), expected);
    // An empty table is written as a bare {} with no line breaks.
    EXPECT_EQ(format_settings_file({}), "{}");
    EXPECT_EQ(parse_settings_file(expected), table);
}

TEST(SettingsFileWriter, WhatItWritesReadsBackUnchanged) {
    SettingsTable table;
    std::string every_byte;
    // Every byte from 1 to 0x7f, used both as a value and as a key, plus an empty key and
    // multi-byte characters, passes through each escape path in one round trip.
    for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
    table["ascii"] = every_byte;
    table[every_byte] = "as a name";
    table[""] = "";
    table["emoji"] = "\xF0\x9F\x98\x80 \xE2\x80\xA8";
    EXPECT_EQ(parse_settings_file(format_settings_file(table)), table);
}

}  // namespace
}  // namespace vindara
