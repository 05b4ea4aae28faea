#pragma once
// The bridge between the agent's stored shortcuts (GDK keyval and modifier
// mask) and KDE's global shortcut service, which names shortcuts by component
// and action and writes every key as one Qt key code with modifier bits. Pure
// functions (the read of the user's shortcut file aside); no bus traffic.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/agent_codes.h"

namespace vindara {

// Qt modifier bits of a key code; the key itself is in the low 25 bits.
struct QtKeyBits {
    static constexpr std::int32_t Shift = 0x02000000;
    static constexpr std::int32_t Control = 0x04000000;
    static constexpr std::int32_t Alt = 0x08000000;
    static constexpr std::int32_t Meta = 0x10000000;
    static constexpr std::int32_t KeyMask = 0x01ffffff;
};

// component unique, action unique, component friendly, action friendly: the
// order kglobalaccel takes them in (D-Bus "as").
struct KdeActionId {
    std::string component;
    std::string action;
    std::string component_friendly;
    std::string action_friendly;
    bool operator==(const KdeActionId&) const = default;
};

// The fields of one allShortcutInfos entry that are read.
struct KdeShortcutInfo {
    std::string action;
    std::string component;
    std::vector<std::int32_t> keys;
};

using KdeShortcutEntries = std::map<std::string, std::string>;

// "dev_tormel_vindara": the application id with everything but ASCII letters
// and digits made "_".
std::string make_kde_component_name();
// "/component/dev_tormel_vindara".
std::string make_kde_component_path();
KdeActionId make_kde_action_id(HotkeyAction action);

// The entries of the application's group in the user's kglobalshortcutsrc
// (XDG_CONFIG_HOME when set and not empty, else ~/.config); empty when the
// file or the group is missing or the file is not UTF-8 text.
KdeShortcutEntries read_kglobalshortcutsrc();
// The same rules over a file's text.
KdeShortcutEntries parse_kglobalshortcutsrc(std::string_view text);

// The keys of the first entry for the id's component and action.
std::vector<std::int32_t> find_kde_shortcut_keys(const std::vector<KdeShortcutInfo>& infos,
                                                 const KdeActionId& id);

std::optional<std::int32_t> convert_keyval_to_qt_key(std::uint32_t key, std::uint32_t modifiers);
// A key sequence as the desktop writes it ("Meta+Shift+S", "Ctrl+F5").
std::optional<std::int32_t> parse_kde_key_sequence(std::string_view text);
// Shift with a US-layout digit or symbol becomes the shifted symbol without
// Shift, as kglobalaccel reports such keys.
std::int32_t fold_shifted_symbol(std::int32_t code);

// The keys to set for one binding: the user's keys when the shortcut file
// holds a real value for the action (as kglobalaccel reports them, else the
// value parsed), none when it holds an empty or disabled value, and the
// stored binding's key when the file says nothing.
std::vector<std::int32_t> choose_kde_keys(std::uint32_t key, std::uint32_t modifiers,
                                          const KdeActionId& id, const KdeShortcutEntries& entries,
                                          const std::vector<KdeShortcutInfo>& infos);

}  // namespace vindara
