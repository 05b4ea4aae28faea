/*
 * Decides what the tray menu offers and turns it into dbusmenu items. The menu is a fixed
 * three-section layout of MenuAction values with translated labels, shortcut hints read from the
 * settings, and the list of displays. build_tray_menu_entries produces flat entries with the
 * hidden ones included. tray_menu_items then drops hidden entries, inserts separators, numbers the
 * items and attaches the message each click sends. find_menu_item and escape_menu_label serve the
 * dbusmenu side when it looks up items and writes labels.
 */
#include "menu_bar/tray_menu.h"

#include <array>

#include "capture/x11_capture.h"
#include "hotkey/key_labels.h"
#include "settings/shortcut_settings.h"
#include "utilities/l10n.h"

namespace vindara {

namespace {

struct ActionText {
    std::string_view name;
    std::string_view label_key;
};

// Indexed by the action's numeric value in texts_of, so the rows must stay in the same order as
// MenuAction's enumerators. A row inserted out of place would give every later action another
// action's name and label.
constexpr std::array<ActionText, 15> kActionTexts = {{
    {"CaptureRegion", "menu.captureScreenshot"},
    {"CaptureWindow", "menu.captureWindow"},
    {"CaptureScreen", "menu.captureScreen"},
    {"CaptureDisplay", "menu.captureDisplay"},
    {"CopyLast", "menu.copyLast"},
    {"Shares", "menu.shares"},
    {"Settings", "menu.settings"},
    {"Help", "menu.support"},
    {"Feedback", "menu.feedback"},
    {"Privacy", "menu.privacy"},
    {"Terms", "menu.terms"},
    {"Eula", "menu.eula"},
    {"About", "menu.about"},
    {"ConfigureShortcuts", "menu.configureShortcuts"},
    {"Quit", "menu.quit"},
}};

const ActionText& texts_of(MenuAction action) {
    return kActionTexts[static_cast<std::size_t>(action)];
}

// Only the three capture actions have a stored shortcut. Every other action, CaptureDisplay
// included, gets no shortcut hint.
std::optional<ShortcutSlot> shortcut_slot_of(MenuAction action) {
    switch (action) {
        case MenuAction::CaptureRegion:
            return ShortcutSlot::Region;
        case MenuAction::CaptureWindow:
            return ShortcutSlot::Window;
        case MenuAction::CaptureScreen:
            return ShortcutSlot::Screen;
        default:
            return std::nullopt;
    }
}

// At most one prefix is removed, the first that matches. For example, "randr-HDMI-1" gives
// "HDMI-1", and "randr-screen-0" gives "screen-0".
std::string_view without_prefix(std::string_view name) {
    for (std::string_view prefix : {"randr-", "screen-"})
        if (name.starts_with(prefix)) return name.substr(prefix.size());
    return name;
}

}  // namespace

// Built once on first use and shared. The first action of each inner list starts a section in
// build_tray_menu_entries.
const std::vector<std::vector<MenuAction>>& tray_menu_layout() {
    static const std::vector<std::vector<MenuAction>> layout = {
        {MenuAction::CaptureRegion, MenuAction::CaptureWindow, MenuAction::CaptureScreen,
         MenuAction::CaptureDisplay},
        {MenuAction::CopyLast, MenuAction::Shares, MenuAction::ConfigureShortcuts,
         MenuAction::Settings},
        {MenuAction::Feedback, MenuAction::About, MenuAction::Quit},
    };
    return layout;
}

std::string_view menu_action_name(MenuAction action) {
    return texts_of(action).name;
}

std::string_view menu_action_label_key(MenuAction action) {
    return texts_of(action).label_key;
}

// Each set bit in `modifiers` adds its name, always in the order Control, Alt, Shift, Super, and
// the key's label comes last. For example, modifiers 0x5 with a key labelled "S" give [["Control",
// "Shift", "S"]].
std::vector<std::vector<std::string>> tray_shortcut_property(std::uint32_t key,
                                                             std::uint32_t modifiers) {
    std::vector<std::string> combination;
    if (modifiers & 0x4) combination.emplace_back("Control");
    if (modifiers & 0x8) combination.emplace_back("Alt");
    if (modifiers & 0x1) combination.emplace_back("Shift");
    if (modifiers & 0x4000000) combination.emplace_back("Super");
    combination.push_back(key == 0 ? std::string("?") : format_key_label(key));
    return {std::move(combination)};
}

// The same environment test is also made by current_tray_displays before it queries the monitors.
// A negative monitor id is clamped to 0, so an id of -1 gives number 0.
std::vector<TrayDisplayEntry> tray_display_entries(const std::vector<RandrMonitor>& monitors,
                                                   bool wayland_display_set, bool x11_display_set) {
    std::vector<TrayDisplayEntry> entries;
    if (wayland_display_set || !x11_display_set) return entries;
    for (const RandrMonitor& monitor : monitors)
        entries.push_back({std::string(without_prefix(monitor.name)),
                           static_cast<std::uint32_t>(std::max(monitor.id, 0))});
    return entries;
}

// The displays are copied into the CaptureDisplay entry only. With default flags, CopyLast is
// disabled and ConfigureShortcuts is hidden, while every other entry is enabled and visible.
std::vector<TrayMenuEntry> build_tray_menu_entries(const AppSettings& settings,
                                                   const TrayMenuFlags& flags,
                                                   std::vector<TrayDisplayEntry> displays) {
    std::vector<TrayMenuEntry> entries;
    for (const auto& section : tray_menu_layout()) {
        for (std::size_t position = 0; position < section.size(); ++position) {
            MenuAction action = section[position];
            TrayMenuEntry entry;
            entry.label = tr(menu_action_label_key(action));
            if (auto slot = shortcut_slot_of(action)) {
                ShortcutPair pair = capture_shortcut_pair(settings, *slot);
                entry.shortcut = tray_shortcut_property(pair.keyval, pair.modifiers);
            }
            if (action == MenuAction::CaptureDisplay) entry.displays = displays;
            entry.enabled = action != MenuAction::CopyLast || flags.copy_last_enabled;
            entry.visible =
                action != MenuAction::ConfigureShortcuts || flags.configure_shortcuts_visible;
            // The first action of each section is marked, which is where tray_menu_items may place
            // a separator.
            entry.starts_section = position == 0;
            entry.action = action;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Ids are handed out in emission order, and separators and submenu children take ids too. With
// every entry visible and one display, the four capture items get ids 1 to 4 and the separator
// gets 5. With two displays, the CaptureDisplay item keeps 4, its children get 5 and 6, and the
// separator moves to 7. Ids are therefore not stable across rebuilds.
DbusMenuItem tray_menu_items(const std::vector<TrayMenuEntry>& entries) {
    DbusMenuItem root;
    std::int32_t next_id = 1;
    for (const TrayMenuEntry& entry : entries) {
        if (!entry.visible) continue;
        // No separator is placed before the first visible item. A section whose first action is
        // hidden gets no separator, because only that action carries starts_section.
        if (entry.starts_section && !root.children.empty()) {
            DbusMenuItem separator;
            separator.id = next_id++;
            separator.separator = true;
            root.children.push_back(std::move(separator));
        }
        DbusMenuItem item;
        item.id = next_id++;
        item.label = entry.label;
        item.enabled = entry.enabled;
        item.visible = entry.visible;
        // With fewer than two displays the item stays a plain entry that sends
        // TrayAction{CaptureDisplay}, with no submenu.
        if (entry.action == MenuAction::CaptureDisplay && entry.displays.size() >= 2) {
            for (const TrayDisplayEntry& display : entry.displays) {
                DbusMenuItem child;
                child.id = next_id++;
                child.label = display.label;
                child.message = TrayCaptureDisplay{display.number};
                item.children.push_back(std::move(child));
            }
        } else {
            item.shortcut = entry.shortcut;
            // Quit gets its own message type, so the main thread can tell it apart from the other
            // actions without inspecting the action.
            if (entry.action == MenuAction::Quit)
                item.message = TrayQuit{};
            else
                item.message = TrayAction{entry.action};
        }
        root.children.push_back(std::move(item));
    }
    return root;
}

// Searches depth first, starting with the root itself. This relies on ids being unique within the
// tree, which tray_menu_items ensures.
const DbusMenuItem* find_menu_item(const DbusMenuItem& root, std::int32_t id) {
    if (root.id == id) return &root;
    for (const DbusMenuItem& child : root.children)
        if (const DbusMenuItem* found = find_menu_item(child, id)) return found;
    return nullptr;
}

// Each underscore is doubled and every other character is kept, so "my_file" becomes "my__file".
std::string escape_menu_label(std::string_view label) {
    std::string escaped;
    escaped.reserve(label.size());
    for (char c : label) {
        escaped.push_back(c);
        if (c == '_') escaped.push_back('_');
    }
    return escaped;
}

}  // namespace vindara
