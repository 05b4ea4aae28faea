/*
 * Tests for the shortcut settings: per-tool letters, editor-action key pairs, capture-slot key
 * pairs and the annotation colour, all read from and written to an `AppSettings` store. Tool
 * letters and editor shortcuts are kept as small JSON-like maps under "toolShortcuts" and
 * "editorShortcuts". The tests check that each stored entry falls back to its default on its own
 * when it is invalid. They also check that taking a shortcut another tool or action holds swaps
 * it, or sends the holder back to its default. Each test fixture call to `open()` gives a fresh,
 * isolated store.
 */
#include "settings/shortcut_settings.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "settings/settings_cases.h"
#include "support/temp_home.h"

namespace vindara {
namespace {

// From the redo/undo swap case below, `kCtrl` is stored as 4 and `kCtrl | kShift` as 5, so
// `kShift` adds 1.
constexpr std::uint32_t kCtrl = ShortcutModifiers::Control;
constexpr std::uint32_t kShift = ShortcutModifiers::Shift;

// The fixture hands out separate settings stores so that cases in one test never see each other's
// writes.
class ShortcutSettingsTest : public ::testing::Test {
  protected:
    AppSettings open() {
        // The post-increment gives 0, 1, 2, … so each call gets its own suite name and its own
        // JSON file under the temporary home.
        int n = count_++;
        return open_settings_suite("shortcuts-" + std::to_string(n),
                                   home_.config_home() / ("s" + std::to_string(n) + ".json"));
    }

    // Joins every tool's letter in `kAllAnnotationTools` order, giving one string that tests can
    // compare whole or check for repeats.
    static std::string letters(const AppSettings& settings) {
        std::string all;
        for (AnnotationTool tool : kAllAnnotationTools) all += tool_shortcut(settings, tool);
        return all;
    }

    testing::TempHome home_;
    int count_ = 0;
};

TEST_F(ShortcutSettingsTest, DefaultsWithoutSettings) {
    AppSettings settings = open();
    // One letter per tool in list order; for example, pen is "p", arrow "a", rectangle "r" and
    // pixelate "m".
    EXPECT_EQ(letters(settings), "parotbclhm");
    // Entries line up with `kAllEditorActions` by index, and `names[i]` labels the same action.
    const ShortcutPair expected[] = {{0x7a, kCtrl}, {0x7a, kCtrl | kShift}, {0x63, kCtrl},
                                     {0x73, kCtrl}, {0xff0d, kCtrl},        {0xff08, 0},
                                     {0xff1b, 0}};
    const char* names[] = {"undo", "redo", "copy", "save", "share", "delete", "close"};
    for (std::size_t i = 0; i < kAllEditorActions.size(); ++i) {
        EXPECT_EQ(editor_shortcut(settings, kAllEditorActions[i]), expected[i]) << names[i];
        EXPECT_EQ(editor_action_name(kAllEditorActions[i]), names[i]);
    }
    // With nothing stored, each capture slot has its own key with modifiers 5.
    EXPECT_EQ(capture_shortcut_pair(settings, ShortcutSlot::Region), (ShortcutPair{57, 5}));
    EXPECT_EQ(capture_shortcut_pair(settings, ShortcutSlot::Window), (ShortcutPair{119, 5}));
    EXPECT_EQ(capture_shortcut_pair(settings, ShortcutSlot::Screen), (ShortcutPair{115, 5}));
}

// The parser accepts the compact form that `format_shortcut_map` writes and also tolerates spaces,
// doubled braces or quotes, bare `pen:x`, duplicates (the last one wins) and malformed pieces.
TEST(ShortcutMapText, ReadsItsOwnFormAndLooserJson) {
    struct Case {
        const char* text;
        ShortcutMap map;
    };
    const Case cases[] = {
        {R"({"pen":"x","arrow":"p"})", {{"pen", "x"}, {"arrow", "p"}}},
        {R"( { "pen" : "x" , "arrow" : "p" } )", {{"pen", "x"}, {"arrow", "p"}}},
        {R"({"undo":"122:5"})", {{"undo", "122:5"}}},
        {R"({{"pen":"x"}})", {{"pen", "x"}}},
        {R"({"pen":""})", {{"pen", ""}}},
        {R"({"pen":"x","pen":"y"})", {{"pen", "y"}}},
        {R"({"pen","arrow":"b"})", {{"arrow", "b"}}},  // a piece without ":" is skipped
        {R"({"":"x",:"y"})", {}},                      // empty names are skipped
        {R"(pen:x)", {{"pen", "x"}}},
        {"", {}},
        {"{}", {}},
        {R"({""pen"":""x""})", {{"pen", "x"}}},
    };
    // The failing text is streamed into the message so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(parse_shortcut_map(c.text), c.map) << c.text;

    ShortcutMap map = {{"pen", "x"}, {"undo", "122:5"}, {"share", "65293:4"}};
    std::string text = format_shortcut_map(map);
    // The formatter writes no spaces, and its output parses back to the same map.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(parse_shortcut_map(text), map);
    EXPECT_EQ(format_shortcut_map({{"pen", "x"}}), R"({"pen":"x"})");
    EXPECT_EQ(format_shortcut_map({}), "{}");
}

TEST_F(ShortcutSettingsTest, StoredToolLettersFallBackEntryByEntry) {
    AppSettings settings = open();
    settings_put_string(settings, "toolShortcuts",
                        R"({"pen":"xy","arrow":"!","rectangle":"Q","ellipse":"","text":"5",)"
                        R"("blur":"\u00e9","crop":"\xC3\xA9","line":"K"})");
    // Only the bad entries fall back. Rectangle becomes "q" (lowercased from "Q"), text becomes
    // "5" and line becomes "k". Pen, arrow, ellipse, blur and crop keep their defaults.
    EXPECT_EQ(letters(settings), "paqo5bckhm");

    struct Case {
        const char* text;
        std::optional<AnnotationTool> tool;
    };
    // Lookup ignores case. "r" now finds nothing because rectangle moved to "q". "x" finds nothing
    // because pen's "xy" was rejected. Multi-character, empty and non-ASCII keys match no tool.
    const Case keys[] = {
        {"q", AnnotationTool::Rectangle},
        {"Q", AnnotationTool::Rectangle},
        {"5", AnnotationTool::Text},
        {"k", AnnotationTool::Line},
        {"m", AnnotationTool::Pixelate},
        {"r", std::nullopt},
        {"x", std::nullopt},
        {"qq", std::nullopt},
        {"", std::nullopt},
        {"\xC3\xA9", std::nullopt},
    };
    for (const auto& c : keys) EXPECT_EQ(tool_for_shortcut_key(settings, c.text), c.tool) << c.text;
}

// Exactly one ASCII letter or digit passes. Punctuation, spaces, control characters, multi-byte
// characters and lone high bytes do not.
TEST(ShortcutChar, AcceptsOneAsciiLetterOrDigitInAnyCase) {
    for (const char* yes : {"a", "Z", "0", "9", "m"})
        EXPECT_TRUE(is_single_shortcut_char(yes)) << yes;
    for (const char* no : {"", "ab", "!", " ", "a ", "\xC3\xA9", "\xC3\x89", "\xFF", "\n"})
        EXPECT_FALSE(is_single_shortcut_char(no)) << no;
}

TEST_F(ShortcutSettingsTest, SettingAToolLetterSwapsOrRestoresTheOtherTool) {
    struct Case {
        const char* what;
        std::optional<std::string> before;
        const char* text;
        AnnotationTool tool;
        const char* letters_after;
        std::optional<ShortcutMap> stored_after;
    };
    // In the last case, arrow would go back to its default "a", but rectangle holds "a". So arrow
    // takes pen's old letter "p" instead, and all ten letters stay distinct.
    const Case cases[] = {
        {"pen takes the arrow's default: they swap", std::nullopt, "a", AnnotationTool::Pen,
         "aprotbclhm", ShortcutMap{{"pen", "a"}, {"arrow", "p"}}},
        {"pen takes the arrow's custom letter: the arrow returns to a", R"({"arrow":"x"})", "x",
         AnnotationTool::Pen, "xarotbclhm", ShortcutMap{{"pen", "x"}, {"arrow", "a"}}},
        {"back to its own default: the entry goes, and the setting with it", R"({"pen":"z"})", "p",
         AnnotationTool::Pen, "parotbclhm", std::nullopt},
        {"capital letters are stored in lower case", std::nullopt, "Z", AnnotationTool::Crop,
         "parotbzlhm", ShortcutMap{{"crop", "z"}}},
        {"the arrow's default is held by a third tool: the arrow takes the pen's old letter",
         R"({"arrow":"x","rectangle":"a"})", "x", AnnotationTool::Pen, "xpaotbclhm",
         ShortcutMap{{"pen", "x"}, {"arrow", "p"}, {"rectangle", "a"}}},
    };
    for (const auto& c : cases) {
        AppSettings settings = open();
        if (c.before) settings_put_string(settings, "toolShortcuts", *c.before);
        // Each accepted change must raise the revision by exactly one, so the swap and the main
        // change are saved in one write.
        std::uint64_t revision = settings.current_revision();
        set_tool_shortcut(settings, c.text, c.tool);
        EXPECT_EQ(settings.current_revision(), revision + 1) << c.what;
        auto stored = settings_get_string(settings, "toolShortcuts");
        // A missing setting is compared as `nullopt`. This lets the "back to its own default" case
        // check that an empty map removes the key rather than storing "{}".
        EXPECT_EQ(stored ? std::optional(parse_shortcut_map(*stored)) : std::nullopt,
                  c.stored_after)
            << c.what;
        EXPECT_EQ(letters(settings), c.letters_after) << c.what;
    }
}

TEST_F(ShortcutSettingsTest, RejectedToolLetterChangesNothing) {
    AppSettings settings = open();
    settings_put_string(settings, "toolShortcuts", R"({"pen":"x"})");
    for (const char* text : {"", "ab", "!", " ", "\xC3\xA9"}) {
        set_tool_shortcut(settings, text, AnnotationTool::Arrow);
        // The revision must still read 0, so neither the seeding put nor any rejected letter
        // counted as a change, and the stored text is left byte for byte.
        EXPECT_EQ(settings.current_revision(), 0u) << text;
        EXPECT_EQ(settings_get_string(settings, "toolShortcuts"), R"({"pen":"x"})");
    }
}

// The value is two unsigned 32-bit decimals joined by one colon. Spaces around the numbers and a
// single leading plus are allowed. Signs, hex, a second colon, inner spaces or values above
// 4294967295 are rejected.
TEST(EditorShortcutValue, ParsesTwoDecimalNumbersAroundOneColon) {
    struct Case {
        const char* text;
        std::optional<ShortcutPair> pair;
    };
    const Case cases[] = {
        {"122:5", ShortcutPair{122, 5}},
        {" 122 : 5 ", ShortcutPair{122, 5}},
        {"+122:+5", ShortcutPair{122, 5}},
        {"4294967295:0", ShortcutPair{4294967295u, 0}},
        {"4294967296:0", std::nullopt},
        {"65293:4:1", std::nullopt},
        {"122", std::nullopt},
        {":5", std::nullopt},
        {"122:", std::nullopt},
        {"-1:5", std::nullopt},
        {"0x7a:5", std::nullopt},
        {"++1:5", std::nullopt},
        {"1 2:5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_editor_shortcut_value(c.text), c.pair) << c.text;
}

TEST_F(ShortcutSettingsTest, StoredEditorShortcutsFallBackEntryByEntry) {
    AppSettings settings = open();
    // "65293:4:1" has two colons and "x" is not a pair, so share and undo fall back to their
    // defaults. "115:12" is valid, so save uses it.
    settings_put_string(settings, "editorShortcuts",
                        R"({"share":"65293:4:1","save":"115:12","undo":"x"})");
    EXPECT_EQ(editor_shortcut(settings, EditorAction::Share), (ShortcutPair{0xff0d, kCtrl}));
    EXPECT_EQ(editor_shortcut(settings, EditorAction::Save), (ShortcutPair{115, 12}));
    EXPECT_EQ(editor_shortcut(settings, EditorAction::Undo), (ShortcutPair{0x7a, kCtrl}));
}

TEST_F(ShortcutSettingsTest, SettingAnEditorShortcutSwapsOrRestoresTheOtherAction) {
    struct Case {
        const char* what;
        std::optional<std::string> before;
        ShortcutPair pair;
        EditorAction action;
        std::optional<ShortcutMap> stored_after;
    };
    // When redo takes undo's pair {122, 4}, undo gets redo's old default {122, 5}. Both are
    // non-default now, so both keep entries.
    const Case cases[] = {
        {"redo takes undo's default: both keep entries",
         std::nullopt,
         {0x7a, kCtrl},
         EditorAction::Redo,
         ShortcutMap{{"redo", "122:4"}, {"undo", "122:5"}}},
        {"an action set back to its default loses its entry",
         R"({"copy":"99:8"})",
         {0x63, kCtrl},
         EditorAction::Copy,
         std::nullopt},
        {"taking a custom shortcut sends its holder back to its default",
         R"({"save":"65470:0"})",
         {65470, 0},
         EditorAction::Close,
         ShortcutMap{{"close", "65470:0"}}},
        {"the holder's default is taken by a third action: it gets the target's old pair",
         R"({"save":"65470:0","copy":"115:4"})",
         {65470, 0},
         EditorAction::Close,
         ShortcutMap{{"close", "65470:0"}, {"copy", "115:4"}, {"save", "65307:0"}}},
    };
    for (const auto& c : cases) {
        AppSettings settings = open();
        if (c.before) settings_put_string(settings, "editorShortcuts", *c.before);
        set_editor_shortcut(settings, c.pair.keyval, c.pair.modifiers, c.action);
        // Every case starts from a fresh store, so one write leaves the revision at exactly 1.
        EXPECT_EQ(settings.current_revision(), 1u) << c.what;
        EXPECT_EQ(editor_shortcut(settings, c.action), c.pair) << c.what;
        auto stored = settings_get_string(settings, "editorShortcuts");
        EXPECT_EQ(stored ? std::optional(parse_shortcut_map(*stored)) : std::nullopt,
                  c.stored_after)
            << c.what;
    }
}

// An action's default value is never stored. Putting undo's default removes its "1:1" entry, while
// a non-default pair is written as "keyval:modifiers" in decimal.
TEST(EditorShortcutEntry, NeverStoresAnActionsDefault) {
    ShortcutMap map = {{"undo", "1:1"}};
    put_editor_shortcut_entry(EditorAction::Undo, {0x7a, kCtrl}, map);
    EXPECT_EQ(map, ShortcutMap{});
    put_editor_shortcut_entry(EditorAction::Delete, {0xffff, 0}, map);
    EXPECT_EQ(map, (ShortcutMap{{"delete", "65535:0"}}));
}

// Whatever the order of changes, no two tools share a letter and no two editor
// actions share a shortcut.
TEST_F(ShortcutSettingsTest, RandomChangesKeepEveryShortcutUnique) {
    AppSettings settings = open();
    std::mt19937 random(20240611);
    // The pool mixes default letters, free letters, digits, uppercase letters that must be
    // lowercased, and "!", which must be rejected.
    const std::string typed = "parotbclhmxyzq01AP!";
    for (int step = 0; step < 400; ++step) {
        std::string text(1, typed[random() % typed.size()]);
        auto tool = kAllAnnotationTools[random() % kAllAnnotationTools.size()];
        set_tool_shortcut(settings, text, tool);
        std::string now = letters(settings);
        // Ten tools with ten distinct letters means no two tools ever share one, whatever sequence
        // of swaps came before.
        ASSERT_EQ(std::set<char>(now.begin(), now.end()).size(), 10u)
            << "step " << step << " gave " << now << " from " << text;
        // A rejected text leaves the target's letter unchecked. An accepted one must now be the
        // target's letter, in lower case.
        if (!is_single_shortcut_char(text)) continue;
        ASSERT_EQ(tool_shortcut(settings, tool),
                  std::string(1, static_cast<char>(std::tolower(text[0]))));
    }

    // Most keys are defaults, plus one (0x71) that no action uses by default. Crossed with three
    // modifier sets, this makes collisions with the current holders frequent.
    const std::uint32_t keys[] = {0x7a, 0x63, 0x73, 0xff0d, 0xff08, 0xff1b, 0x71};
    const std::uint32_t modifiers[] = {0, kCtrl, kCtrl | kShift};
    for (int step = 0; step < 400; ++step) {
        ShortcutPair pair{keys[random() % std::size(keys)],
                          modifiers[random() % std::size(modifiers)]};
        auto action = kAllEditorActions[random() % kAllEditorActions.size()];
        set_editor_shortcut(settings, pair.keyval, pair.modifiers, action);
        std::set<std::pair<std::uint32_t, std::uint32_t>> distinct;
        for (EditorAction each : kAllEditorActions) {
            ShortcutPair now = editor_shortcut(settings, each);
            distinct.emplace(now.keyval, now.modifiers);
        }
        // Seven actions with seven distinct pairs means no shortcut is ever shared.
        ASSERT_EQ(distinct.size(), 7u) << "step " << step;
        ASSERT_EQ(editor_shortcut(settings, action), pair);
        // What is stored never repeats a default.
        ShortcutMap stored =
            parse_shortcut_map(settings_get_string(settings, "editorShortcuts").value_or(""));
        for (EditorAction each : kAllEditorActions) {
            auto found = stored.find(std::string(editor_action_name(each)));
            if (found == stored.end()) continue;
            // A stored entry that equals its action's default would break the rule shown in
            // `NeverStoresAnActionsDefault`.
            ASSERT_NE(parse_editor_shortcut_value(found->second), default_editor_shortcut(each));
        }
    }
}

TEST_F(ShortcutSettingsTest, CapturePairsAreClampedAndSavedTogether) {
    struct Case {
        std::optional<std::string> key_code;
        std::optional<std::string> modifiers;
        ShortcutPair pair;
    };
    // Out-of-range values clamp to 0 or 4294967295. An absent key code and an unparsable "word"
    // read as 0 rather than the slot's {119, 5} default. "+65" is accepted, but " 5" with a
    // leading space reads as 0.
    const Case cases[] = {
        {"-5", "9999999999", {0, 4294967295u}},
        {"4294967295", "4294967296", {4294967295u, 4294967295u}},
        {std::nullopt, "word", {0, 0}},
        {"+65", " 5", {65, 0}},
        {"-9223372036854775808", "9223372036854775807", {0, 4294967295u}},
    };
    AppSettings settings = open();
    for (const auto& c : cases) {
        // The key code and the modifiers are written as a pair before each read, so no case sees
        // values left over from the previous case.
        for (auto [key, value] : {std::pair{"captureWindowKeyCode", c.key_code},
                                  std::pair{"captureWindowModifiers", c.modifiers}}) {
            store_or_remove(settings, key, value);
        }
        EXPECT_EQ(capture_shortcut_pair(settings, ShortcutSlot::Window), c.pair)
            << c.key_code.value_or("absent");
    }
    // The other slots keep their own values.
    EXPECT_EQ(capture_shortcut_pair(settings, ShortcutSlot::Screen), (ShortcutPair{115, 5}));

    // The pair is saved through the key names the Region slot reports, and the test checks that
    // exactly one revision bump covers both values.
    std::uint64_t revision = settings.current_revision();
    CaptureShortcutKeys keys = capture_shortcut_keys(ShortcutSlot::Region);
    set_capture_shortcut(settings, 65, ShortcutModifiers::Super, keys.key_code, keys.modifiers);
    EXPECT_EQ(settings.current_revision(), revision + 1);
    EXPECT_EQ(settings_get_string(settings, "captureKeyCode"), "65");
    // The modifiers are stored in decimal; 67108864 is the 0x4000000 expected in the pair below.
    EXPECT_EQ(settings_get_string(settings, "captureModifiers"), "67108864");
    EXPECT_EQ(capture_shortcut_pair(settings, ShortcutSlot::Region), (ShortcutPair{65, 0x4000000}));
}

TEST_F(ShortcutSettingsTest, AnnotationColourFallsBackToRed) {
    // The two reds differ slightly: 59/255 ≈ 0.23137 against 0.231, and 48/255 ≈ 0.18824 against
    // 0.188. This shows which path was taken. An absent or empty value is parsed from a hex
    // string, while invalid text gets the fixed constant.
    const AnnotationColor parsed_red{1.0, 59 / 255.0, 48 / 255.0, 1.0};
    const AnnotationColor fixed_red{1.0, 0.231, 0.188, 1.0};
    struct Case {
        std::optional<std::string> stored;
        AnnotationColor color;
    };
    // Eight hex digits carry alpha (0x80 → 128/255). Six digits mean opaque, and surrounding
    // spaces are trimmed. A name, three-digit form or blank-only text counts as invalid.
    const Case cases[] = {
        {std::nullopt, parsed_red},
        {"", parsed_red},
        {"#00FF0080", AnnotationColor{0, 1, 0, 128 / 255.0}},
        {" 0000ff ", AnnotationColor{0, 0, 1, 1}},
        {"red", fixed_red},
        {"#FFF", fixed_red},
        {" ", fixed_red},
    };
    AppSettings settings = open();
    for (const auto& c : cases) {
        store_or_remove(settings, "annotationColorHex", c.stored);
        EXPECT_EQ(settings_annotation_color(settings), c.color) << c.stored.value_or("absent");
    }
}

}  // namespace
}  // namespace vindara
