// The bridge to KDE's shortcut service: names, key codes, key-sequence texts
// and the user's shortcut file.
#include "hotkey/kde_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"

namespace vindara {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr std::uint32_t kShift = 0x1;
constexpr std::uint32_t kControl = 0x4;
constexpr std::uint32_t kAlt = 0x8;
constexpr std::uint32_t kSuper = 0x4000000;

// The component name and its path use underscores, while the action id's first field keeps the
// dots. Window is the second numbered action, carries the display name Vindara and is described as
// Capture window, and Region's friendly text is Capture screenshot.
TEST(KdeNames, ComponentAndActionIds) {
    EXPECT_EQ(make_kde_component_name(), "dev_tormel_vindara");
    EXPECT_EQ(make_kde_component_path(), "/component/dev_tormel_vindara");
    EXPECT_EQ(
        make_kde_action_id(HotkeyAction::Window),
        (KdeActionId{"dev.tormel.vindara", "vindara-capture-2", "Vindara", "Capture window"}));
    EXPECT_EQ(make_kde_action_id(HotkeyAction::Region).action_friendly, "Capture screenshot");
}

// Each case gives a stored keyval, a modifier mask and the Qt code expected, or nullopt when there
// is none. With 0x39 and Shift plus Control, the digit under Shift folds to 0x28 and only the
// Control bit 0x04000000 stays. With 0x77 and the same mask, the letter becomes upper-case 0x57
// and keeps Shift, giving 0x06000057.
TEST(KdeKeys, StoredBindingsConvertToQtKeyCodes) {
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        std::optional<std::int32_t> code;
    };
    // The cases cover F1 and F20 converting while the next keyval 0xffd2 does not, a modifier key
    // alone, a non-Latin keyval and navigation keys. Super is carried into the Meta bit, as
    // 0x18000053 for Super+Alt+s shows.
    const Case cases[] = {
        // Shift with a digit folds into the symbol and loses Shift.
        {0x39, kShift | kControl, 0x04000028},
        // Letters are upper case and keep Shift.
        {0x77, kShift | kControl, 0x06000057},
        {0xffbe, 0, 0x01000030},
        {0xffd1, kAlt, 0x09000043},
        {0xff8d, kControl, std::nullopt},
        {0xffd2, kControl, std::nullopt},
        {0x20, kControl, 0x04000020},
        {0x73, kSuper | kAlt, 0x18000053},
        {0xff55, kControl, 0x05000016},
        {0xffff, kControl, 0x05000007},
        {0xff61, 0, 0x01000009},
        {0xffe1, kControl, std::nullopt},  // Shift_L itself
        {0x6c1, kControl, std::nullopt},   // a Cyrillic keyval
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert_keyval_to_qt_key(c.key, c.modifiers), c.code) << std::hex << c.key;
}

// Modifier words match in any case and under other names such as Win, Option and Control. Spaces
// around a plus are allowed, Shift folds as it does for stored bindings, and Ctrl+A+B yields B
// (0x42). An unknown word anywhere, a bare modifier, an empty text, F0, F25, non-ASCII text or a
// whole comma-separated file value gives nullopt, while leading zeros as in F024 are accepted.
TEST(KdeKeys, KeySequenceTexts) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> code;
    };
    const Case cases[] = {
        {"Meta+Shift+S", 0x12000053},
        {"Ctrl+Shift+9", 0x04000028},
        {"ctrl+alt+F5", 0x0D000034},
        {"Shift+1", 0x00000021},
        {"Ctrl+A+B", 0x04000042},
        {"Ctrl+A+foo", std::nullopt},
        {"Ctrl", std::nullopt},
        {"Ctrl++", std::nullopt},
        {"", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F024", 0x05000047},
        {"Meta+PgDn", std::nullopt},
        {"Meta+PgDown", 0x11000017},
        {"Control + Page_Up", 0x05000016},
        {"Win+Space", 0x10000020},
        {"Option+Esc", 0x09000000},
        {"Ctrl+Shift+9,none,Capture screenshot", std::nullopt},
        {"Ctrl+\xc3\xa9", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_kde_key_sequence(c.text), c.code) << c.text;
}

// fold_shifted_symbol clears Shift and maps the key to the symbol Shift gives on a US layout.
// Codes without Shift, letters, special keys, backslash and the vertical bar come back unchanged.
// Example: 0x0600003B is Control plus Shift with ';', so it becomes 0x0400003A, Control with ':'.
TEST(KdeKeys, ShiftFoldsOnlyIntoUsLayoutSymbols) {
    struct Case {
        std::int32_t in;
        std::int32_t out;
    };
    const Case cases[] = {
        {0x0400003B, 0x0400003B},  // no Shift: unchanged
        {0x0600003B, 0x0400003A},  // Shift+; is :
        {0x02000021, 0x00000021},  // Shift+! is !
        {0x0200005C, 0x0200005C},  // backslash keeps Shift
        {0x0200007C, 0x0200007C},  // vertical bar keeps Shift
        {0x02000041, 0x02000041},  // letters keep Shift
        {0x03000030, 0x03000030},  // a special key keeps Shift
        {0x1A000032, 0x18000040},  // Meta and Alt stay: Shift+2 is @
        {0x02000060, 0x0000007E},  // Shift+` is ~
    };
    for (const Case& c : cases) EXPECT_EQ(fold_shifted_symbol(c.in), c.out) << std::hex << c.in;
}

// The text mixes parser edge cases. A key before any group header is ignored, CRLF endings are
// stripped, and comment lines, lines without '=' and lines with an empty key are skipped. Keys and
// values are trimmed, and lines in another group are ignored. A header padded with spaces still
// opens the group, but one with a space inside the brackets does not.
TEST(KdeShortcutFile, ReadsTheApplicationsGroup) {
    const std::string text =
        "vindara-capture-1=Ctrl+1\n"
        "[dev.tormel.vindara]\r\n"
        "_k_friendly_name=Vindara\n"
        "# a comment=with an equals sign\n"
        "no equals sign here\n"
        "vindara-capture-1=Meta+Shift+S\tCtrl+Shift+9,none,Capture screenshot\r\n"
        "  vindara-capture-2 =  none ,none,Capture window\n"
        "vindara-capture-3=Ctrl+1\n"
        "vindara-capture-3=Ctrl+2\n"
        "=value without key\n"
        "[kwin]\n"
        "vindara-capture-4=Ctrl+4\n"
        "  [dev.tormel.vindara]  \n"
        "vindara-capture-5=Ctrl+5\n"
        "[ dev.tormel.vindara]\n"
        "vindara-capture-6=Ctrl+6\n";
    // Only the first tab-separated sequence of a value is kept, but commas are not split:
    // capture-2 keeps "none ,none,Capture window" whole with just its outer spaces trimmed. For
    // capture-3 the later line wins.
    EXPECT_EQ(parse_kglobalshortcutsrc(text),
              (KdeShortcutEntries{{"vindara-capture-1", "Meta+Shift+S"},
                                  {"vindara-capture-2", "none ,none,Capture window"},
                                  {"vindara-capture-3", "Ctrl+2"},
                                  {"vindara-capture-5", "Ctrl+5"}}));
    // A value holding an invalid UTF-8 byte leaves the parsed result empty.
    EXPECT_TRUE(parse_kglobalshortcutsrc("[dev.tormel.vindara]\nvindara-capture-1=\xff\n").empty());
}

// The file is read from XDG_CONFIG_HOME when that is set and non-empty, otherwise from
// HOME/.config. The HOME copy binds Ctrl+H and the XDG copy Ctrl+C, so each read shows which file
// was used.
TEST(KdeShortcutFile, IsFoundThroughXdgConfigHomeElseHome) {
    TempDir home("vindara-kde-home");
    TempDir config("vindara-kde-config");
    std::filesystem::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "kglobalshortcutsrc")
        << "[dev.tormel.vindara]\nvindara-capture-1=Ctrl+H\n";
    ScopedEnv env;
    env.set("HOME", home.path().string());

    env.set("XDG_CONFIG_HOME", config.path().string());
    EXPECT_TRUE(read_kglobalshortcutsrc().empty()) << "a set XDG_CONFIG_HOME is the only place";
    std::ofstream(config.path() / "kglobalshortcutsrc")
        << "[dev.tormel.vindara]\nvindara-capture-1=Ctrl+C\n";
    EXPECT_EQ(read_kglobalshortcutsrc(), (KdeShortcutEntries{{"vindara-capture-1", "Ctrl+C"}}));

    // An empty XDG_CONFIG_HOME counts as unset, so the HOME copy is read again.
    env.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(read_kglobalshortcutsrc(), (KdeShortcutEntries{{"vindara-capture-1", "Ctrl+H"}}));
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    // With both variables unset there is no path to read and the result has no entries.
    EXPECT_TRUE(read_kglobalshortcutsrc().empty());
}

// The action's own file entry decides first. An entry of none (any case, spaces trimmed), an empty
// entry or an unreadable entry gives no keys. Otherwise the service's keys for this component are
// used, folded and without zeros, and failing those the entry is parsed. With no entry for the
// action, the stored binding is converted.
TEST(KdeKeys, ChoiceBetweenTheUsersKeysAndTheStoredBinding) {
    const KdeActionId region = make_kde_action_id(HotkeyAction::Region);
    // Both infos name the same action, but only the one whose component matches counts, so
    // 0x04000031 never appears in a result.
    const std::vector<KdeShortcutInfo> infos = {
        {"vindara-capture-1", "other.component", {0x04000031}},
        {"vindara-capture-1", "dev.tormel.vindara", {0x12000053, 0, 0x0600003B}},
    };
    struct Case {
        const char* what;
        KdeShortcutEntries entries;
        std::vector<KdeShortcutInfo> infos;
        std::vector<std::int32_t> keys;
    };
    const Case cases[] = {
        {"no entry: the stored binding", {}, infos, {0x04000028}},
        {"entry with keys: the service's keys, folded, zeros dropped",
         {{"vindara-capture-1", "Meta+Shift+S"}},
         infos,
         {0x12000053, 0x0400003A}},
        {"entry with keys the service does not report: the value parsed",
         {{"vindara-capture-1", "Meta+Shift+S"}},
         {},
         {0x12000053}},
        {"an unreadable value gives nothing", {{"vindara-capture-1", "Ctrl+S,x"}}, {}, {}},
        {"none: the user removed the shortcut", {{"vindara-capture-1", " None "}}, infos, {}},
        {"empty value", {{"vindara-capture-1", ""}}, infos, {}},
        {"another action's entry does not count",
         {{"vindara-capture-2", "none"}},
         {},
         {0x04000028}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_kde_keys(0x39, kShift | kControl, region, c.entries, c.infos), c.keys)
            << c.what;
    // A stored binding with no Qt code and no file entry yields no keys.
    EXPECT_TRUE(choose_kde_keys(0xff8d, kControl, region, {}, {}).empty());
}

}  // namespace
}  // namespace vindara
