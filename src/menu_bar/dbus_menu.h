#pragma once
// The dbusmenu wire form of the tray menu: item properties and layouts as
// GVariants, with the property filter hosts pass. GLib only, no service.

#include <glib.h>

#include <string>
#include <vector>

#include "menu_bar/tray_menu.h"
#include "utilities/glib_ptr.h"

namespace vindara {

// a{sv} of the item's properties, only those named when `names` is not empty:
// "type" ("separator"), "label", "enabled", "visible", "shortcut" (aas) and
// "children-display" ("submenu").
GVariantPtr dbus_menu_item_properties(const DbusMenuItem& item,
                                      const std::vector<std::string>& names);

// (ia{sv}av) of the item and its children down to `depth` levels (-1: all).
GVariantPtr dbus_menu_layout(const DbusMenuItem& item, int depth,
                             const std::vector<std::string>& names);

}  // namespace vindara
