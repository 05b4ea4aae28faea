/*
 * Turns the tray's DbusMenuItem tree into the GVariant values that the dbusmenu interface returns:
 * a property dictionary per item, and a nested (id, properties, children) layout. dbus_menu_layout
 * walks the tree to the asked depth and calls dbus_menu_item_properties for each item it visits.
 * Both take the host's list of property names as a filter, where an empty list means every
 * property.
 */
#include "menu_bar/dbus_menu.h"

#include <algorithm>

namespace vindara {

namespace {

// An empty filter accepts every name; otherwise the name must appear in the list exactly, so
// {"label"} accepts "label" but not "Label".
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Builds the "aas" form from a list of key combinations: one inner string array per combination.
// For example, [["Control", "Shift", "S"]] becomes one "as" holding three strings.
GVariant* shortcut_variant(const std::vector<std::vector<std::string>>& shortcut) {
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
    for (const auto& combination : shortcut) {
        GVariantBuilder inner;
        g_variant_builder_init(&inner, G_VARIANT_TYPE("as"));
        for (const std::string& key : combination) g_variant_builder_add(&inner, "s", key.c_str());
        g_variant_builder_add_value(&outer, g_variant_builder_end(&inner));
    }
    return g_variant_builder_end(&outer);
}

// Returns a floating (ia{sv}av) tuple. Each child is wrapped in its own variant because the
// children array is typed "av".
GVariant* layout_variant(const DbusMenuItem& item, int depth,
                         const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Depth 0 stops the walk. A negative depth never reaches 0 when decremented, so -1 includes
    // every level. Depth 1 includes the children with no grandchildren, because each child is
    // built with depth 0.
    if (depth != 0) {
        for (const DbusMenuItem& child : item.children)
            g_variant_builder_add_value(
                &children, g_variant_new_variant(layout_variant(child, depth - 1, names)));
    }
    GVariantPtr properties = dbus_menu_item_properties(item, names);
    return g_variant_new("(i@a{sv}av)", item.id, properties.get(), &children);
}

}  // namespace

// Properties are added only when they apply to the item's kind. The root gets only
// children-display, and a separator gets only type and visible. An ordinary item gets label,
// enabled and visible, plus shortcut and children-display when it has them.
GVariantPtr dbus_menu_item_properties(const DbusMenuItem& item,
                                      const std::vector<std::string>& names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The root only holds the submenu; hosts read nothing else of it.
    if (item.id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&builder, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
        return GVariantPtr::adopt(g_variant_builder_end(&builder));
    }
    // A separator carries no label, enabled or shortcut, whatever its other fields hold.
    if (item.separator) {
        if (wanted(names, "type"))
            g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
        if (wanted(names, "visible"))
            g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(true));
        return GVariantPtr::adopt(g_variant_builder_end(&builder));
    }
    // The label is escaped so that an underscore is shown as typed and is not taken as a mnemonic
    // marker.
    if (wanted(names, "label"))
        g_variant_builder_add(&builder, "{sv}", "label",
                              g_variant_new_string(escape_menu_label(item.label).c_str()));
    if (wanted(names, "enabled"))
        g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    if (wanted(names, "visible"))
        g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(item.visible));
    // An empty shortcut is left out entirely rather than sent as an empty "aas".
    if (!item.shortcut.empty() && wanted(names, "shortcut"))
        g_variant_builder_add(&builder, "{sv}", "shortcut", shortcut_variant(item.shortcut));
    // Only items with children are marked as submenus, so a host fetches children only for those
    // items.
    if (!item.children.empty() && wanted(names, "children-display"))
        g_variant_builder_add(&builder, "{sv}", "children-display",
                              g_variant_new_string("submenu"));
    return GVariantPtr::adopt(g_variant_builder_end(&builder));
}

GVariantPtr dbus_menu_layout(const DbusMenuItem& item, int depth,
                             const std::vector<std::string>& names) {
    return GVariantPtr::adopt(layout_variant(item, depth, names));
}

}  // namespace vindara
