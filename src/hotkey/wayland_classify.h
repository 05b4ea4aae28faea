#pragma once
// How the portal back-end reads the portal's answers: the classification of a
// BindShortcuts answer, the bound-shortcut lists, the shortcut list it sends,
// and the Activated signal. No bus traffic here.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkey/shortcut_handles.h"
#include "utilities/glib_ptr.h"

namespace vindara {

struct BoundShortcut {
    std::string id;
    std::string trigger_description;
    bool operator==(const BoundShortcut&) const = default;
};

ShortcutBindingState classify_bound_shortcuts(const std::vector<ShortcutBinding>& bindings,
                                              const std::vector<BoundShortcut>& bound,
                                              bool listed_before);

// The "shortcuts" of a ListShortcuts or BindShortcuts answer (a{sv}); an empty
// list when the key is absent; none when it or any entry is malformed (each
// entry needs string "description" and "trigger_description").
std::optional<std::vector<BoundShortcut>> read_bound_shortcuts(GVariant* results);

// Whether any entry already has a real trigger.
bool lists_real_trigger(const std::vector<BoundShortcut>& bound);

// a(sa{sv}): id, "description" and, when the key has a portal name,
// "preferred_trigger", in binding order.
GVariantPtr build_portal_shortcut_list(const std::vector<ShortcutBinding>& bindings);

// The shortcut id an Activated or Deactivated signal body (o s t a{sv})
// names, when it is for our session; none for another session or another
// shape. The one reader of that body.
std::optional<std::string> read_portal_activation(std::string_view session_handle, GVariant* body);

// The event a pressed portal shortcut id stands for: only one of our ids.
std::optional<HotkeyEvent> portal_shortcut_event(const std::vector<ShortcutBinding>& bindings,
                                                 std::string_view id);

// The event a kglobalaccel globalShortcutPressed body (s s x) stands for:
// only for our component and one of our actions.
std::optional<HotkeyEvent> read_kde_activation(const std::vector<ShortcutBinding>& bindings,
                                               GVariant* body);

}  // namespace vindara
