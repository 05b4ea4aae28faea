#include "utilities/l10n.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "utilities/env_override.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A translation folder of its own, found through VINDARA_LOCALES_DIR, with the
// language taken from the environment unless a test sets one.
class LocalesTree : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("VINDARA_LOCALES_DIR", root().string());
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) env_.unset(name);
    }
    fs::path root() const { return home_.root() / "locales"; }
    void write_layer(const std::string& layer, const std::string& code, const std::string& text) {
        write_file(root() / layer / (code + ".strings"), text);
    }

    testing::TempHome home_;
    EnvOverride env_;
};

TEST(EnglishTable, HoldsEveryLayerWithItsEntries) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const auto& layer : embedded_english_strings()) {
        counts.emplace_back(std::string(layer.layer), parse_strings_file(layer.text).size());
    }
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"shared", 186}, {"macos-linux", 31}, {"linux", 27}};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(english_table().size(), 235u);
}

TEST(EnglishTable, EveryEntryLineParsesAndEveryKeyIsInAFamily) {
    // A line that looks like an entry but does not parse would silently drop
    // its text; the families keep keys from drifting.
    const std::set<std::string> families = {"editor", "error",      "help",       "hud",
                                            "menu",   "onboarding", "permission", "settings",
                                            "share",  "shares",     "window"};
    for (const auto& layer : embedded_english_strings()) {
        std::size_t entry_lines = 0;
        std::size_t start = 0;
        const std::string_view text = layer.text;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            if (text.substr(start, end - start).starts_with("\"")) ++entry_lines;
            start = end + 1;
        }
        const TranslationTable table = parse_strings_file(layer.text);
        EXPECT_EQ(table.size(), entry_lines) << layer.layer;
        for (const auto& [key, value] : table) {
            EXPECT_TRUE(families.contains(key.substr(0, key.find('.')))) << key;
            EXPECT_FALSE(value.empty()) << key;
        }
    }
}

TEST(EnglishTable, HoldsTheExactTexts) {
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"menu.configureShortcuts", "Set Up Shortcuts\u2026"},
        {"menu.settings", "Settings\u2026"},
        {"menu.quit", "Quit Vindara"},
        {"editor.styleWithValue", "Color & thickness \u2014 %@, %.0f px"},
        {"settings.shortcuts.unavailable",
         "Global shortcuts are not set up on this session \u2014 set them up in your system "
         "shortcut settings."},
        {"share.error.tooLarge",
         "This screenshot is too large to share \u2014 the limit is %d MB. Try a smaller area or "
         "save it as JPEG."},
        {"permission.body",
         "Vindara needs Screen Recording permission to capture content from your screen.\n\nIf "
         "you have already granted access, quit and reopen Vindara to apply it."},
        {"error.missingDisplay", "Display %u is not available for capture."},
        {"error.captureDenied",
         "Screen capture was declined. Allow screen recording for Vindara to capture your "
         "screen."},
        {"hud.saved", "Saved to %@"},
        {"settings.language.es", "Espa\u00f1ol"},
        {"settings.legal.privacy", "Privacy Policy"},
        {"shares.meta.created", "Created %@"},
        // The linux layer wins over the shared one.
        {"settings.menuBar.label", "Show tray icon"},
        {"settings.shortcut.hint",
         "Must include Ctrl, Alt or Super. A plain key, or Shift alone, would fire while you "
         "type."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(english_table_has_key(c.key)) << c.key;
        EXPECT_EQ(english_table().at(c.key), c.text) << c.key;
    }
    EXPECT_FALSE(english_table_has_key("menu.nothing"));
    EXPECT_FALSE(english_table_has_key(""));
}

TEST(StringsFile, ParsesEntriesAndSkipsEverythingElse) {
    const TranslationTable table = parse_strings_file(
        "/* comment */\n"
        "\"plain\" = \"Plain text\";\n"
        "  \"indented\" = \"Kept\";  \r\n"
        "\"twice\" = \"first\";\n"
        "\"twice\" = \"second\";\n"
        "\"lines\" = \"one\\ntwo\\tthree \\\"q\\\" back\\\\slash\";\n"
        "\"order\" = \"a\\\\nb\";\n"
        "\"key\\nwith\" = \"escape in key\";\n"
        "\"empty\" = \"\";\n"
        "\"no semicolon\" = \"x\"\n"
        "'single' = \"x\";\n"
        "\"tight\"=\"x\";\n"
        "\"wide\"  =  \"x\";\n"
        "\"eq in value\" = \"a = \"b\"\";\n"
        "\"trailing\" = \"x\"; // note\n"
        "\n"
        "\"last\" = \"no final line feed\";");
    const TranslationTable expected = {
        {"plain", "Plain text"},
        {"indented", "Kept"},
        {"twice", "second"},
        {"lines", "one\ntwo\tthree \"q\" back\\slash"},
        // Line feeds are replaced before backslashes, so "\\n" ends as a
        // backslash and a line feed.
        {"order", "a\\\nb"},
        {"key\\nwith", "escape in key"},
        {"empty", ""},
        {"eq in value", "a = \"b\""},
        {"last", "no final line feed"},
    };
    EXPECT_EQ(table, expected);
}

TEST(StringsFile, OddInputParsesToWhatItCan) {
    EXPECT_TRUE(parse_strings_file("").empty());
    EXPECT_TRUE(parse_strings_file("\"").empty());
    EXPECT_TRUE(parse_strings_file("\" = \"").empty());
    EXPECT_TRUE(parse_strings_file("\"k\" = \";").empty());  // value shorter than its end
    EXPECT_EQ(parse_strings_file("\"k\" = \"\";\r"), (TranslationTable{{"k", ""}}));
    // Unicode white space around an entry is trimmed like ASCII.
    EXPECT_EQ(parse_strings_file("\u00a0\"k\" = \"v\";\u3000"), (TranslationTable{{"k", "v"}}));
}

TEST(AppLanguage, ParsesExactCodesOnly) {
    struct Case {
        const char* code;
        std::optional<AppLanguage> language;
    };
    const Case cases[] = {
        {"system", AppLanguage::System}, {"en", AppLanguage::English},
        {"de", AppLanguage::German},     {"es", AppLanguage::Spanish},
        {"fr", AppLanguage::French},     {"bs", AppLanguage::Bosnian},
        {"sr", AppLanguage::Serbian},    {"sr-Cyrl", AppLanguage::SerbianCyrillic},
        {"hr", AppLanguage::Croatian},   {"SR", std::nullopt},
        {"sr-cyrl", std::nullopt},       {"", std::nullopt},
        {"german", std::nullopt},        {"en ", std::nullopt},
        {"nonsense", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_app_language(c.code), c.language) << c.code;
        if (c.language) {
            EXPECT_EQ(app_language_code(*c.language), c.code);
        }
    }
}

TEST(SystemLanguage, FollowsTheLocaleEnvironment) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* locale;
        const char* language;
    };
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de-DE", "de"},
        {"C", nullptr, "fr_FR.UTF-8", "fr-FR", "fr"},
        {"POSIX", "", "es_ES", "es-ES", "es"},
        {nullptr, "hr_HR.UTF-8", "de_DE.UTF-8", "hr-HR", "hr"},
        {"bs_BA.UTF-8", "de_DE", "fr_FR", "bs-BA", "bs"},
        {nullptr, nullptr, "sr_RS@latin", "sr-RS@latin", "sr"},
        {nullptr, nullptr, "sr_RS@cyrillic", "sr-RS@cyrillic", "sr"},
        {nullptr, nullptr, "sr_Cyrl_RS.UTF-8", "sr-Cyrl-RS", "sr-Cyrl"},
        {nullptr, nullptr, "SR_CYRL", "SR-CYRL", "sr-Cyrl"},
        {nullptr, nullptr, "pt_BR.UTF-8", "pt-BR", "en"},
        {nullptr, nullptr, "C.UTF-8", "C", "en"},
        {nullptr, nullptr, "DE", "DE", "de"},
        {nullptr, nullptr, nullptr, "en-US", "en"},
        {"", "", "", "en-US", "en"},
        {"C", "POSIX", "C", "en-US", "en"},
        {"\xff\xfe", nullptr, "fr_FR", "fr-FR", "fr"},  // not UTF-8: as if absent
    };
    for (const auto& c : cases) {
        EnvOverride env;
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        for (const auto& [name, value] : vars) {
            if (value) {
                env.set(name, value);
            } else {
                env.unset(name);
            }
        }
        EXPECT_EQ(locale_from_environment(), c.locale) << c.lang;
        EXPECT_EQ(detect_system_language(), c.language) << c.lang;
    }
}

TEST(CurrentLanguage, ChosenLanguageOrTheSystemOne) {
    EnvOverride env;
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    env.set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(current_language_code(), "fr");  // nothing chosen yet
    set_app_language(AppLanguage::SerbianCyrillic);
    EXPECT_EQ(current_language_code(), "sr-Cyrl");
    set_app_language(AppLanguage::English);
    EXPECT_EQ(current_language_code(), "en");
    set_app_language(AppLanguage::System);
    EXPECT_EQ(current_language_code(), "fr");
    env.set("LANG", "de_AT.UTF-8");  // read afresh at every call
    EXPECT_EQ(current_language_code(), "de");
}

TEST_F(LocalesTree, LaterLayersOverrideEarlierOnes) {
    write_layer("shared", "de",
                "\"menu.quit\" = \"Vindara beenden\";\n"
                "\"menu.shares\" = \"Freigaben (shared)\";\n"
                "\"settings.menuBar.label\" = \"Symbol in der Menüleiste\";\n");
    write_layer("macos-linux", "de", "\"menu.shares\" = \"Freigaben (desktop)\";\n");
    write_layer("linux", "de",
                "\"settings.menuBar.label\" = \"Symbol im Systembereich\";\n"
                "\"menu.shares\" = \"Freigaben\";\n");
    const TranslationTable* table = load_language_table("de");
    ASSERT_NE(table, nullptr);
    const TranslationTable expected = {
        {"menu.quit", "Vindara beenden"},
        {"menu.shares", "Freigaben"},
        {"settings.menuBar.label", "Symbol im Systembereich"},
    };
    EXPECT_EQ(*table, expected);
}

TEST_F(LocalesTree, LookupFallsBackToEnglishThenToTheKey) {
    write_layer("shared", "de",
                "\"menu.quit\" = \"Vindara beenden\";\n\"only.german\" = \"Nur\";\n");
    set_app_language(AppLanguage::German);
    EXPECT_EQ(tr("menu.quit"), "Vindara beenden");
    EXPECT_EQ(tr("only.german"), "Nur");
    EXPECT_EQ(tr("menu.about"), "About Vindara");  // missing in German
    EXPECT_EQ(tr("no.such.key"), "no.such.key");
    EXPECT_EQ(tr(""), "");

    // English never reads the folder, even when it holds an English file.
    write_layer("shared", "en", "\"menu.quit\" = \"Leave\";\n");
    set_app_language(AppLanguage::English);
    EXPECT_EQ(tr("menu.quit"), "Quit Vindara");
    EXPECT_EQ(tr("only.german"), "only.german");

    // A language with no files at all falls back key by key.
    set_app_language(AppLanguage::Croatian);
    EXPECT_EQ(tr("menu.quit"), "Quit Vindara");
}

TEST_F(LocalesTree, SystemLanguageChoosesTheTable) {
    write_layer("shared", "fr", "\"menu.quit\" = \"Quitter Vindara\";\n");
    write_layer("linux", "sr-Cyrl", "\"menu.quit\" = \"Изађи\";\n");
    env_.set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(tr("menu.quit"), "Quitter Vindara");
    env_.set("LANG", "sr_Cyrl_RS.UTF-8");
    EXPECT_EQ(tr("menu.quit"), "Изађи");
    set_app_language(AppLanguage::SerbianCyrillic);
    env_.set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(tr("menu.quit"), "Изађи");
}

TEST_F(LocalesTree, LoadedTablesAreKeptAndMissingOnesAreLookedForAgain) {
    write_layer("shared", "es", "\"menu.quit\" = \"Salir\";\n");
    set_app_language(AppLanguage::Spanish);
    EXPECT_EQ(tr("menu.quit"), "Salir");
    const TranslationTable* first = load_language_table("es");
    // Edits after the first load are not seen.
    write_layer("shared", "es", "\"menu.quit\" = \"Cerrar\";\n");
    EXPECT_EQ(tr("menu.quit"), "Salir");
    EXPECT_EQ(load_language_table("es"), first);

    // Nothing is cached for a language without files, so files added later count.
    EXPECT_EQ(load_language_table("bs"), nullptr);
    set_app_language(AppLanguage::Bosnian);
    EXPECT_EQ(tr("menu.quit"), "Quit Vindara");
    write_layer("macos-linux", "bs", "\"menu.quit\" = \"Zatvori\";\n");
    EXPECT_EQ(tr("menu.quit"), "Zatvori");
}

TEST_F(LocalesTree, UnreadableLayerFilesAreSkipped) {
    write_layer("shared", "de", "\"menu.quit\" = \"shared\";\n\"menu.about\" = \"Über\";\n");
    write_layer("macos-linux", "de", "\"menu.quit\" = \"\xff not UTF-8\";\n");
    fs::create_directories(root() / "linux" / "de.strings");  // a folder, not a file
    const TranslationTable* table = load_language_table("de");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->at("menu.quit"), "shared");

    // A table read from an empty file is a table (cached), just without entries.
    write_layer("linux", "hr", "");
    const TranslationTable* empty = load_language_table("hr");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
    set_app_language(AppLanguage::Croatian);
    EXPECT_EQ(tr("menu.quit"), "Quit Vindara");
}

TEST_F(LocalesTree, PipesDevicesAndHugeFilesAreSkippedAndNamedOnce) {
    write_layer("shared", "fr", "\"menu.quit\" = \"Quitter\";\n");
    fs::create_directories(root() / "macos-linux");
    const fs::path pipe = root() / "macos-linux" / "fr.strings";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);  // reading it would wait forever
    fs::create_directories(root() / "linux");
    const fs::path zero = root() / "linux" / "fr.strings";
    fs::create_symlink("/dev/zero", zero);  // reading it would never end

    ::testing::internal::CaptureStderr();
    const TranslationTable* table = load_language_table("fr");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vindara: the translation file " + pipe.string() +
                  " is not a regular file; it is skipped\n"
                  "Vindara: the translation file " +
                  zero.string() + " is not a regular file; it is skipped\n");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->at("menu.quit"), "Quitter");

    // A language with nothing usable is looked for again on every lookup; its
    // file is named the first time only.
    write_layer("shared", "sr", "\"menu.quit\" = \"Izlaz\";\n");
    fs::resize_file(root() / "shared" / "sr.strings", (16u << 20) + 1);
    set_app_language(AppLanguage::Serbian);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tr("menu.quit"), "Quit Vindara");
    EXPECT_EQ(tr("menu.quit"), "Quit Vindara");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vindara: the translation file " + (root() / "shared" / "sr.strings").string() +
                  " is larger than 16 MiB; it is skipped\n");
}

TEST_F(LocalesTree, CodesThatAreNotPlainNamesReadNoFiles) {
    // A file a code with path parts would reach: shared/../secret.strings.
    write_file(root() / "secret.strings", "\"menu.quit\" = \"leaked\";\n");
    write_file(root() / "shared" / "x" / "y.strings", "\"menu.quit\" = \"leaked\";\n");
    for (const char* code : {"../secret", "x/y", "", ".", "..", "de\n"}) {
        EXPECT_EQ(load_language_table(code), nullptr) << code;
    }
}

TEST(LocalesDir, OverrideIsTakenAsItStands) {
    EnvOverride env;
    testing::TempHome home;
    env.set("VINDARA_LOCALES_DIR", (home.root() / "no-english-here").string());
    EXPECT_EQ(locales_dir(), home.root() / "no-english-here");
    env.set("VINDARA_LOCALES_DIR", "");
    EXPECT_EQ(locales_dir(), fs::path());
}

TEST(LocalesDir, WithoutOverrideFindsTheSourceTreeFolder) {
    if (fs::exists("/usr/share/vindara/locales/shared/en.strings") ||
        fs::exists("/app/share/vindara/locales/shared/en.strings")) {
        GTEST_SKIP() << "an installed translation folder takes precedence";
    }
    EnvOverride env;
    env.unset("VINDARA_LOCALES_DIR");
    EXPECT_EQ(fs::weakly_canonical(locales_dir()),
              fs::weakly_canonical(fs::path(VINDARA_SOURCE_DIR) / "locales"));
    // Not valid UTF-8: as if unset.
    env.set("VINDARA_LOCALES_DIR", "\xff");
    EXPECT_EQ(fs::weakly_canonical(locales_dir()),
              fs::weakly_canonical(fs::path(VINDARA_SOURCE_DIR) / "locales"));
}

TEST(TrWithArgs, FillsPlaceholdersInOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"Step %d of %d", {"1", "3"}, "Step 1 of 3"},
        {"Saved to %@", {"/tmp/a b.png"}, "Saved to /tmp/a b.png"},
        {"No placeholder", {"x", "y"}, "No placeholder"},
        {"%d then %@", {"first"}, "%d then first"},  // "%@" preferred to an earlier "%d"
        {"%d then %@", {"a", "b"}, "b then a"},
        {"Display %u, %.0f px, %@", {"x"}, "Display %u, %.0f px, x"},
        {"%@%@", {"%@", "z"}, "z%@"},  // an argument's own text is searched again
        {"One %@", {}, "One %@"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.args), c.expected) << c.text;

    set_app_language(AppLanguage::English);
    EXPECT_EQ(tr_with_args("hud.saved", {"/home/u/Pictures/shot.png"}),
              "Saved to /home/u/Pictures/shot.png");
    EXPECT_EQ(tr_with_args("share.error.tooLarge.title", {"10"}),
              "Screenshot is too large (10 MB limit)");
    EXPECT_EQ(tr_with_args("Step %d of %d", {"2", "3"}), "Step 2 of 3");  // unknown key
}

// The saved notice and the share card's date line carry one value, which a
// translation may name in more than one place.
TEST_F(LocalesTree, TextsOfOneValueShowItAtEveryPlaceholder) {
    write_layer("shared", "de",
                "\"hud.saved\" = \"%@ gespeichert (%@)\";\n"
                "\"shares.meta.created\" = \"Erstellt %@, am %@\";\n"
                "\"hud.copied\" = \"Kopiert\";\n");
    set_app_language(AppLanguage::German);
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"hud.saved", "/tmp/a b.png", "/tmp/a b.png gespeichert (/tmp/a b.png)"},
        {"shares.meta.created", "Mar 7, 2026", "Erstellt Mar 7, 2026, am Mar 7, 2026"},
        {"hud.copied", "ignored", "Kopiert"},
        // A value holding the placeholder itself is not filled again.
        {"hud.saved", "/tmp/%@.png", "/tmp/%@.png gespeichert (/tmp/%@.png)"},
        {"menu.about", "x", "About Vindara"},  // English, no placeholder
        {"no.such.%@.key", "x", "no.such.x.key"},
    };
    for (const Case& c : cases) EXPECT_EQ(tr_with_every(c.key, c.value), c.expected) << c.key;
    set_app_language(AppLanguage::English);
    EXPECT_EQ(tr_with_every("hud.saved", "/home/u/shot.png"), "Saved to /home/u/shot.png");
}

TEST_F(LocalesTree, LookupsStaySoundWhileTheLanguageChanges) {
    write_layer("shared", "de", "\"menu.quit\" = \"Vindara beenden\";\n");
    write_layer("shared", "fr", "\"menu.quit\" = \"Quitter Vindara\";\n");
    env_.set("LANG", "es_ES.UTF-8");  // no Spanish files: English
    const std::set<std::string> allowed = {"Vindara beenden", "Quitter Vindara", "Quit Vindara"};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!allowed.contains(tr("menu.quit"))) ++bad;
                if (tr_with_args("hud.saved", {"x"}) != "Saved to x") ++bad;
            }
        });
    }
    const AppLanguage cycle[] = {AppLanguage::German, AppLanguage::French, AppLanguage::English,
                                 AppLanguage::System};
    for (int round = 0; round < 400; ++round) set_app_language(cycle[round % 4]);
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vindara
