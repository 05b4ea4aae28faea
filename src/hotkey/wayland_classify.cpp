/*
 * Translates between capture bindings and the D-Bus shapes used by the portal and kglobalaccel.
 * Going out, build_portal_shortcut_list turns bindings into the a(sa{sv}) list. Coming in,
 * read_bound_shortcuts parses an answer into BoundShortcut entries, which classify_bound_shortcuts
 * and lists_real_trigger judge. The activation readers map a signal body back to a binding by
 * comparing each binding's shortcut_id with the id given.
 */
#include "hotkey/wayland_classify.h"

#include "hotkey/shortcut_triggers.h"

namespace vindara {
namespace {

// Linear search: the first binding whose id matches wins. The event carries the binding's stored
// key and modifiers and is stamped with the current time by its default.
std::optional<HotkeyEvent> event_for_id(const std::vector<ShortcutBinding>& bindings,
                                        std::string_view id) {
    for (const ShortcutBinding& binding : bindings)
        if (shortcut_id(binding.action) == id)
            return HotkeyEvent{binding.key, binding.modifiers, binding.action};
    return std::nullopt;
}

}  // namespace

ShortcutBindingState classify_bound_shortcuts(const std::vector<ShortcutBinding>& bindings,
                                              const std::vector<BoundShortcut>& bound,
                                              bool listed_before) {
    // No bindings means there is nothing to bind, before any entry is looked at.
    if (bindings.empty()) return ShortcutBindingState::Unconfigured;
    std::size_t real = 0;
    for (const ShortcutBinding& binding : bindings) {
        const std::string id = shortcut_id(binding.action);
        bool present = false;
        bool counted = false;
        for (const BoundShortcut& entry : bound) {
            // Several entries may share an id; one with a real trigger is enough, and the binding
            // is counted once.
            if (entry.id != id) continue;
            present = true;
            if (is_real_trigger(entry.trigger_description)) {
                counted = true;
                break;
            }
        }
        // A binding the answer does not list at all makes the whole answer Rejected, whatever the
        // others hold; entries whose ids match no binding are ignored.
        if (!present) return ShortcutBindingState::Rejected;
        if (counted) ++real;
    }
    // Example: three bindings, all listed, two with "CTRL+1" and "CTRL+2" and one with "none":
    // real is 2, so the result is Partial. All three real gives Bound, or AlreadyBound when
    // listed_before.
    if (real == 0) return ShortcutBindingState::Unconfigured;
    if (real < bindings.size()) return ShortcutBindingState::Partial;
    return listed_before ? ShortcutBindingState::AlreadyBound : ShortcutBindingState::Bound;
}

std::optional<std::vector<BoundShortcut>> read_bound_shortcuts(GVariant* results) {
    std::vector<BoundShortcut> bound;
    if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    GVariantPtr list = GVariantPtr::adopt(g_variant_lookup_value(results, "shortcuts", nullptr));
    // An absent key is an answer with no shortcuts, not a malformed one.
    if (!list) return bound;
    if (!g_variant_is_of_type(list.get(), G_VARIANT_TYPE("a(sa{sv})"))) return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* id = nullptr;
    GVariant* properties_raw = nullptr;
    // id and the two strings below borrow from the list and from properties. They are copied into
    // the BoundShortcut before properties is released at the end of each pass, and the early
    // return releases it too.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties_raw)) {
        GVariantPtr properties = GVariantPtr::adopt(properties_raw);
        const char* description = nullptr;
        const char* trigger = nullptr;
        // Every entry must have a description, but it is not kept.
        if (!g_variant_lookup(properties.get(), "description", "&s", &description) ||
            !g_variant_lookup(properties.get(), "trigger_description", "&s", &trigger))
            return std::nullopt;
        bound.push_back({id, trigger});
    }
    return bound;
}

bool lists_real_trigger(const std::vector<BoundShortcut>& bound) {
    for (const BoundShortcut& entry : bound)
        if (is_real_trigger(entry.trigger_description)) return true;
    return false;
}

GVariantPtr build_portal_shortcut_list(const std::vector<ShortcutBinding>& bindings) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const ShortcutBinding& binding : bindings) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        const std::string description = describe_shortcut_action(binding.action);
        g_variant_builder_add(&properties, "{sv}", "description",
                              g_variant_new_string(description.c_str()));
        // A key with no portal name is still listed, only without preferred_trigger.
        if (auto trigger = format_portal_trigger(binding.key, binding.modifiers))
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  g_variant_new_string(trigger->c_str()));
        const std::string id = shortcut_id(binding.action);
        // Passing the builder ends it and places its dictionary in the entry.
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    // An empty binding list gives an empty array.
    return GVariantPtr::adopt(g_variant_builder_end(&list));
}

std::optional<std::string> read_portal_activation(std::string_view session_handle, GVariant* body) {
    // The type check makes child 0 an object path and child 1 a string, so both
    // g_variant_get_string calls are valid; the timestamp and options are not read.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(osta{sv})"))) return std::nullopt;
    // Each child is read on its own rather than through a format string, so
    // that the values skipped need no out-pointers to match.
    GVariantPtr session = GVariantPtr::adopt(g_variant_get_child_value(body, 0));
    // A press for another session (one a rebuilt back-end left behind, or
    // another client's) is not ours to act on.
    if (session_handle != g_variant_get_string(session.get(), nullptr)) return std::nullopt;
    GVariantPtr id = GVariantPtr::adopt(g_variant_get_child_value(body, 1));
    // The same reader serves Deactivated bodies, which have the same shape.
    return std::string(g_variant_get_string(id.get(), nullptr));
}

std::optional<HotkeyEvent> portal_shortcut_event(const std::vector<ShortcutBinding>& bindings,
                                                 std::string_view id) {
    return event_for_id(bindings, id);
}

std::optional<HotkeyEvent> read_kde_activation(const std::vector<ShortcutBinding>& bindings,
                                               GVariant* body) {
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ssx)"))) return std::nullopt;
    const char* component = nullptr;
    const char* action = nullptr;
    // The type check above guarantees the two strings and the int64; the int64 is skipped by its
    // null out-pointer, and both strings borrow from body.
    g_variant_get(body, "(&s&sx)", &component, &action, nullptr);
    // Actions of other components arrive on the same signal and are dropped here.
    if (kShortcutApplicationId != component) return std::nullopt;
    return event_for_id(bindings, action);
}

}  // namespace vindara
