// The translation tables shipped in locales/: every offered language covers
// exactly the English keys of each layer, keeps the English placeholders, and
// reads cleanly with the product's own parser; tr then answers in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "utilities/l10n.h"
#include "utilities/text_checks.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

const fs::path kLocales = fs::path(VINDARA_SOURCE_DIR) / "locales";
const char* const kLanguages[] = {"de", "es", "fr", "bs", "sr", "sr-Cyrl", "hr"};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The placeholders a text holds, in order: printf-style ones ("%@", "%d",
// "%u", "%.0f") and "{}".
std::vector<std::string> placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "{}") == 0) {
            found.emplace_back("{}");
            ++at;
        } else if (text[at] == '%') {
            // Flags, width and precision, then the conversion letter or "@".
            std::size_t end = at + 1;
            while (end < text.size() &&
                   std::string_view("-+ #0123456789.").find(text[end]) != std::string_view::npos)
                ++end;
            if (end < text.size()) found.push_back(text.substr(at, end - at + 1));
            at = end;
        }
    }
    return found;
}

std::set<std::string> keys_of(const TranslationTable& table) {
    std::set<std::string> keys;
    for (const auto& [key, value] : table) keys.insert(key);
    return keys;
}

TEST(ShippedTables, EveryLanguageHasExactlyTheEnglishKeysOfEachLayer) {
    for (const auto& english : embedded_english_strings()) {
        const std::set<std::string> english_keys = keys_of(parse_strings_file(english.text));
        for (const char* code : kLanguages) {
            const fs::path file = kLocales / english.layer / (std::string(code) + ".strings");
            SCOPED_TRACE(file.string());
            ASSERT_TRUE(fs::is_regular_file(file));
            const std::string text = read_file(file);
            ASSERT_TRUE(is_valid_utf8(text));
            const TranslationTable table = parse_strings_file(text);
            EXPECT_EQ(keys_of(table), english_keys);
            // Every line is an entry the parser takes, a comment or blank: a
            // line that looks like an entry but does not parse, or a key given
            // twice, would leave a text silently in English or overridden.
            std::size_t entry_lines = 0;
            for (const std::string_view line : lines_of(text)) {
                const std::string_view trimmed = trim_white_space(line);
                if (trimmed.empty()) continue;
                if (trimmed.starts_with("/*")) {
                    EXPECT_TRUE(trimmed.ends_with("*/")) << line;
                    continue;
                }
                ++entry_lines;
                EXPECT_EQ(parse_strings_file(line).size(), 1u) << line;
            }
            EXPECT_EQ(entry_lines, table.size());
        }
    }
}

TEST(ShippedTables, TranslationsKeepTheEnglishPlaceholdersAndLineBreaks) {
    for (const auto& english_layer : embedded_english_strings()) {
        const TranslationTable english = parse_strings_file(english_layer.text);
        for (const char* code : kLanguages) {
            const TranslationTable table = parse_strings_file(
                read_file(kLocales / english_layer.layer / (std::string(code) + ".strings")));
            for (const auto& [key, text] : table) {
                SCOPED_TRACE(std::string(english_layer.layer) + "/" + code + ": " + key);
                ASSERT_TRUE(english.contains(key));
                const std::string& source = english.at(key);
                EXPECT_EQ(placeholders(text), placeholders(source)) << text;
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                          std::count(source.begin(), source.end(), '\n'));
                EXPECT_FALSE(text.empty());
                EXPECT_EQ(text, trim_white_space(text));
                // The ellipsis of a button or menu item that asks for more
                // ("Settings…") stays, as the one character.
                EXPECT_EQ(source.ends_with("\u2026"), text.ends_with("\u2026")) << text;
            }
        }
    }
}

// Texts that are the same word in a language as in English. Anything else
// that comes back in English is a text someone forgot to translate.
const std::map<std::string, std::set<std::string>> kSameAsEnglish = {
    {"de",
     {"editor.color.orange", "editor.tool.ellipse", "editor.tool.text", "editor.toolName.ellipse",
      "editor.toolName.text", "error.ok", "help.shortcuts.section.editor",
      "help.shortcuts.section.global", "settings.format.label", "settings.legal.version"}},
    {"es",
     {"editor.color", "help.shortcuts.section.editor", "settings.general.section",
      "settings.legal.section", "settings.sidebar.general"}},
    {"fr",
     {"editor.color.orange", "editor.tool.ellipse", "editor.tool.rectangle",
      "editor.toolName.ellipse", "editor.toolName.rectangle", "error.ok",
      "settings.capture.section", "settings.legal.version", "settings.sidebar.annotation",
      "settings.sidebar.capture"}},
    {"bs", {"settings.format.label"}},
    {"sr", {"settings.format.label"}},
    {"sr-Cyrl", {}},
    {"hr", {"settings.format.label"}},
};

// The same everywhere: the product's name, the language names (each in its
// own language) and the licence's abbreviation, except where a language has
// its own (French CLUF).
bool same_in_every_language(const std::string& key) {
    static const std::set<std::string> keys = {
        "menu.statusAccessibility", "menu.statusTooltip",   "settings.language.bs",
        "settings.language.de",     "settings.language.en", "settings.language.es",
        "settings.language.fr",     "settings.language.hr", "settings.language.sr"};
    return keys.contains(key);
}

TEST(ShippedTables, EveryLanguageAnswersInItselfThroughTr) {
    testing::ScopedEnv env;
    env.set("VINDARA_LOCALES_DIR", kLocales.string());
    for (const char* code : kLanguages) {
        set_app_language(parse_app_language(code).value());
        std::set<std::string> same;
        for (const auto& [key, english] : english_table()) {
            if (same_in_every_language(key)) continue;
            if (tr(key) == english) same.insert(key);
        }
        std::set<std::string> expected = kSameAsEnglish.at(code);
        if (std::string_view(code) != "fr") {
            expected.insert("menu.eula");
            expected.insert("settings.legal.eula");
        }
        EXPECT_EQ(same, expected) << code;
    }
    set_app_language(AppLanguage::System);
}

}  // namespace
}  // namespace vindara
