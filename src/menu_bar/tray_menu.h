#pragma once
// The tray menu's content: which commands it offers, in which sections, with
// which labels, shortcut hints and displays, and how that becomes dbusmenu
// items. Plain data and functions; the tray service serves the result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/app_settings.h"
#include "utilities/agent_codes.h"

namespace vindara {

struct TrayAction {
    MenuAction action = MenuAction::CaptureRegion;
    bool operator==(const TrayAction&) const = default;
};
struct TrayCaptureDisplay {
    std::uint32_t display = 0;  // as the RandR monitor list numbers it, from 1
    bool operator==(const TrayCaptureDisplay&) const = default;
};
struct TrayQuit {
    bool operator==(const TrayQuit&) const = default;
};
// What the tray thread asks the main thread to do.
using TrayMessage = std::variant<TrayAction, TrayCaptureDisplay, TrayQuit>;

struct TrayDisplayEntry {
    std::string label;
    std::uint32_t number = 0;
    bool operator==(const TrayDisplayEntry&) const = default;
};

struct TrayMenuEntry {
    std::string label;
    // The dbusmenu "shortcut" value: one combination of key names.
    std::vector<std::vector<std::string>> shortcut;
    std::vector<TrayDisplayEntry> displays;
    bool enabled = true;
    bool visible = true;
    bool starts_section = false;
    MenuAction action = MenuAction::CaptureRegion;
};

// The three sections of the menu, top to bottom.
const std::vector<std::vector<MenuAction>>& tray_menu_layout();

// "CaptureRegion", "CopyLast", ...: the action's name in reports.
std::string_view menu_action_name(MenuAction action);
// "menu.captureScreenshot", ...: the translation key of its label.
std::string_view menu_action_label_key(MenuAction action);

// [["Control", "Alt", "Shift", "Super", key]] with the modifiers that are set,
// in that order; a key of 0 reads "?".
std::vector<std::vector<std::string>> tray_shortcut_property(std::uint32_t key,
                                                             std::uint32_t modifiers);

struct RandrMonitor;
// The capture-display submenu's entries: none on Wayland (WAYLAND_DISPLAY
// present, even empty) or without DISPLAY; else one per monitor, labelled by
// its name without a leading "randr-" or "screen-".
std::vector<TrayDisplayEntry> tray_display_entries(const std::vector<RandrMonitor>& monitors,
                                                   bool wayland_display_set, bool x11_display_set);

struct TrayMenuFlags {
    bool copy_last_enabled = false;
    bool configure_shortcuts_visible = false;
};

// The eleven entries, hidden ones included, labels in the current language and
// shortcuts from the settings as stored.
std::vector<TrayMenuEntry> build_tray_menu_entries(const AppSettings& settings,
                                                   const TrayMenuFlags& flags,
                                                   std::vector<TrayDisplayEntry> displays);

// One dbusmenu item as exported: id 0 is the root, the others count up from 1
// in the order they are emitted.
struct DbusMenuItem {
    std::int32_t id = 0;
    bool separator = false;
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::vector<std::vector<std::string>> shortcut;
    std::vector<DbusMenuItem> children;  // a submenu when not empty
    std::optional<TrayMessage> message;  // what activating it sends
};

// The root item whose children are the menu: hidden entries skipped, a
// separator before each later section, the capture-display entry a submenu
// when there are two displays or more.
DbusMenuItem tray_menu_items(const std::vector<TrayMenuEntry>& entries);

// The item with `id` below `root` (the root itself for 0); none when absent.
const DbusMenuItem* find_menu_item(const DbusMenuItem& root, std::int32_t id);

// What a dbusmenu label shows as typed: an underscore marks a mnemonic there,
// so a literal one is doubled.
std::string escape_menu_label(std::string_view label);

}  // namespace vindara
