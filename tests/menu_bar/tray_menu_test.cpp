/*
 * Checks the tray menu model from stored settings down to D-Bus values. tray_shortcut_property
 * turns a key and a modifier mask into a shortcut list. build_tray_menu_entries reads stored
 * shortcuts, two flags and a display list into eleven entries, and tray_menu_items turns those
 * entries into a DbusMenuItem tree with separators and an optional display submenu.
 * dbus_menu_layout and dbus_menu_item_properties then render that tree as GVariants, so each test
 * builds entries first, then the tree, then the layout.
 */
#include "menu_bar/tray_menu.h"

#include <gtest/gtest.h>

#include "capture/x11_capture.h"
#include "menu_bar/dbus_menu.h"
#include "menu_bar/tray.h"
#include "support/temp_home.h"

namespace vindara {
namespace {

using Shortcut = std::vector<std::vector<std::string>>;

TEST(TrayShortcutProperty, ModifiersInMenuOrderThenTheKey) {
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        Shortcut expected;
    };
    // The cases pin down the mapping: mask 5 gives Control and Shift, 0x400000D adds Alt and
    // Super, key 0xFFC2 is "F5", key 0 comes out as "?", and mask 0 leaves the key alone.
    const Case cases[] = {
        {57, 5, {{"Control", "Shift", "9"}}},
        {0xFFC2, 0x4000008, {{"Alt", "Super", "F5"}}},
        {0, 5, {{"Control", "Shift", "?"}}},
        {115, 0x400000D, {{"Control", "Alt", "Shift", "Super", "s"}}},
        {119, 0, {{"w"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tray_shortcut_property(c.key, c.modifiers), c.expected) << c.key;
}

class TrayMenuTest : public ::testing::Test {
  protected:
    AppSettings settings() {
        // Each call opens a suite with its own name, tray-0, tray-1 and so on, under one settings
        // path in the test's temporary home.
        return open_settings_suite("tray-" + std::to_string(count_++),
                                   home_.config_home() / "vindara" / "settings.json");
    }
    testing::TempHome home_;
    int count_ = 0;
};

TEST_F(TrayMenuTest, ElevenEntriesWithFlagsAndStoredShortcuts) {
    AppSettings stored = settings();
    // A key code that is not a number ("abc") or is negative ("-3") comes out as "?", like key 0
    // above. 65474 and 67108872 are 0xFFC2 and 0x4000008 in decimal, so entry 2 shows Alt, Super,
    // F5.
    settings_set_string(stored, "captureKeyCode", "abc");
    settings_set_string(stored, "captureModifiers", "5");
    settings_set_string(stored, "captureWindowKeyCode", "-3");
    settings_set_string(stored, "captureWindowModifiers", "5");
    settings_set_string(stored, "captureScreenKeyCode", "65474");
    settings_set_string(stored, "captureScreenModifiers", "67108872");

    std::vector<TrayMenuEntry> before = build_tray_menu_entries(stored, {}, {});
    ASSERT_EQ(before.size(), 11u);
    EXPECT_EQ(before[0].action, MenuAction::CaptureRegion);
    EXPECT_EQ(before[0].shortcut, (Shortcut{{"Control", "Shift", "?"}}));
    EXPECT_EQ(before[1].shortcut, (Shortcut{{"Control", "Shift", "?"}}));
    EXPECT_EQ(before[2].shortcut, (Shortcut{{"Alt", "Super", "F5"}}));
    EXPECT_TRUE(before[3].shortcut.empty());
    EXPECT_EQ(before[4].action, MenuAction::CopyLast);
    EXPECT_FALSE(before[4].enabled);
    EXPECT_EQ(before[6].action, MenuAction::ConfigureShortcuts);
    EXPECT_FALSE(before[6].visible);
    std::vector<bool> starts;
    for (const auto& entry : before) starts.push_back(entry.starts_section);
    // Sections begin at entries 0, 4 and 8, so three sections hold four, four and three entries.
    EXPECT_EQ(starts, (std::vector<bool>{true, false, false, false, true, false, false, false, true,
                                         false, false}));

    // Setting both flags enables CopyLast and shows ConfigureShortcuts; everything else in the
    // entry list stays the same.
    std::vector<TrayMenuEntry> after = build_tray_menu_entries(stored, {true, true}, {});
    EXPECT_TRUE(after[4].enabled);
    EXPECT_TRUE(after[6].visible);
    EXPECT_EQ(after[10].action, MenuAction::Quit);
    EXPECT_EQ(after[10].label, "Quit Vindara") << "the English label of menu.quit";
}

TEST(TrayDisplayEntries, OnlyOnX11AndNamedWithoutTheirPrefix) {
    std::vector<RandrMonitor> two = {{"randr-412", {0, 0, 1920, 1080}, 1, 1, true},
                                     {"randr-415", {1920, 0, 1280, 1024}, 1, 2, false}};
    std::vector<RandrMonitor> fallback = {{"screen-0", {0, 0, 1280, 800}, 1, 0, true}};
    EXPECT_TRUE(tray_display_entries(two, true, true).empty());
    EXPECT_TRUE(tray_display_entries(two, false, false).empty());
    EXPECT_EQ(tray_display_entries(two, false, true),
              (std::vector<TrayDisplayEntry>{{"412", 1}, {"415", 2}}));
    EXPECT_EQ(tray_display_entries(fallback, false, true),
              (std::vector<TrayDisplayEntry>{{"0", 0}}));
}

// Flattens the top level into one string per item: "-" for a separator, "sub:" plus the label for
// an item with children, and the plain label otherwise.
std::vector<std::string> top_level_shape(const DbusMenuItem& root) {
    std::vector<std::string> shape;
    for (const DbusMenuItem& item : root.children) {
        if (item.separator)
            shape.emplace_back("-");
        else if (!item.children.empty())
            shape.emplace_back("sub:" + item.label);
        else
            shape.emplace_back(item.label);
    }
    return shape;
}

TEST_F(TrayMenuTest, MenuItemsWithSeparatorsAndTheDisplaySubmenu) {
    AppSettings stored = settings();
    std::vector<TrayDisplayEntry> two = {{"412", 1}, {"415", 2}};

    DbusMenuItem plain = tray_menu_items(build_tray_menu_entries(stored, {}, {{"0", 0}}));
    // Twelve, not thirteen: the build with both flags gives 11 entries plus two separators, and
    // with the flags off one entry fewer reaches the top level.
    EXPECT_EQ(top_level_shape(plain).size(), 12u);
    EXPECT_EQ(top_level_shape(plain)[4], "-") << "the second section keeps its separator";
    EXPECT_EQ(top_level_shape(plain)[8], "-");
    // With a single display, item 3 is a plain item that sends CaptureDisplay rather than a
    // submenu.
    const DbusMenuItem& display_item = plain.children[3];
    EXPECT_EQ(display_item.message, TrayMessage(TrayAction{MenuAction::CaptureDisplay}));

    DbusMenuItem full = tray_menu_items(build_tray_menu_entries(stored, {true, true}, two));
    std::vector<std::string> shape = top_level_shape(full);
    ASSERT_EQ(shape.size(), 13u);
    EXPECT_TRUE(shape[3].starts_with("sub:"));
    const DbusMenuItem& submenu = full.children[3];
    ASSERT_EQ(submenu.children.size(), 2u);
    EXPECT_EQ(submenu.children[0].label, "412");
    EXPECT_EQ(submenu.children[0].message, TrayMessage(TrayCaptureDisplay{1}));
    EXPECT_EQ(submenu.children[1].message, TrayMessage(TrayCaptureDisplay{2}));
    // The submenu parent sends no message of its own; only its children do.
    EXPECT_FALSE(submenu.message.has_value());
    EXPECT_EQ(full.children.back().message, TrayMessage(TrayQuit{}));

    // Ids are unique and every one is found again.
    std::vector<std::int32_t> ids;
    // The walk includes the root, and find_menu_item must return the very same node, not a copy
    // with the same id.
    std::function<void(const DbusMenuItem&)> walk = [&](const DbusMenuItem& item) {
        ids.push_back(item.id);
        EXPECT_EQ(find_menu_item(full, item.id), &item);
        for (const auto& child : item.children) walk(child);
    };
    walk(full);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(find_menu_item(full, 999), nullptr);
}

TEST_F(TrayMenuTest, DbusLayoutCarriesThePropertiesHostsAskFor) {
    AppSettings stored = settings();
    DbusMenuItem root = tray_menu_items(build_tray_menu_entries(stored, {}, {}));

    // Depth -1 lays out the whole tree and an empty property list asks for every property. The
    // type is id, properties and children, so child 2 holds the twelve top-level items.
    GVariantPtr layout = dbus_menu_layout(root, -1, {});
    EXPECT_STREQ(g_variant_get_type_string(layout.get()), "(ia{sv}av)");
    GVariantPtr children = GVariantPtr::adopt(g_variant_get_child_value(layout.get(), 2));
    EXPECT_EQ(g_variant_n_children(children.get()), 12u);

    GCharPtr region = GCharPtr::adopt(
        g_variant_print(dbus_menu_item_properties(root.children[0], {}).get(), false));
    // A fresh settings suite gives region capture the default shortcut of key 57 with mask 5, the
    // first case of the shortcut test.
    EXPECT_EQ(region.text(),
              "{'label': <'Capture Screenshot'>, 'enabled': <true>, 'visible': <true>, "
              "'shortcut': <[['Control', 'Shift', '9']]>}");
    GCharPtr copy_last = GCharPtr::adopt(
        g_variant_print(dbus_menu_item_properties(root.children[5], {"enabled"}).get(), false));
    EXPECT_EQ(copy_last.text(), "{'enabled': <false>}");
    GCharPtr separator = GCharPtr::adopt(
        g_variant_print(dbus_menu_item_properties(root.children[4], {}).get(), false));
    EXPECT_EQ(separator.text(), "{'type': <'separator'>, 'visible': <true>}");

    // Depth 0 keeps only the root, so its children array is empty.
    GVariantPtr top_only = dbus_menu_layout(root, 0, {});
    GVariantPtr none = GVariantPtr::adopt(g_variant_get_child_value(top_only.get(), 2));
    EXPECT_EQ(g_variant_n_children(none.get()), 0u);
    // Underscores are doubled so that the label shows a literal underscore instead of marking a
    // mnemonic.
    EXPECT_EQ(escape_menu_label("Save_as"), "Save__as");
}

TEST_F(TrayMenuTest, ShowTrayIconAcceptsOnlyOneAndTrue) {
    struct Case {
        std::optional<std::string> value;
        bool wanted;
    };
    // An absent value means show; otherwise only "1" and "true" exactly are accepted, and the
    // match is case-sensitive, as "TRUE" and "True" show.
    const Case cases[] = {{std::nullopt, true}, {"1", true},    {"true", true},
                          {"TRUE", false},      {"yes", false}, {"0", false},
                          {"false", false},     {"", false},    {"True", false}};
    for (const Case& c : cases) {
        AppSettings stored = settings();
        if (c.value) settings_set_string(stored, "showTrayIcon", *c.value);
        EXPECT_EQ(tray_icon_wanted(stored), c.wanted) << c.value.value_or("(absent)");
    }
}

}  // namespace
}  // namespace vindara
