/*
 * Asks GDK for the unshifted keyval of a hardware key code, and returns the caller's fallback
 * whenever GDK cannot answer.
 */
#include "hotkey/key_lookup.h"

#include <gdk/gdk.h>

#include "utilities/glib_ptr.h"

namespace vindara {

std::uint32_t lookup_base_keyval(std::uint32_t hardware_keycode, std::uint32_t fallback) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fallback;
    GdkKeymapKey* raw_keys = nullptr;
    guint* raw_keyvals = nullptr;
    int count = 0;
    gboolean found =
        gdk_display_map_keycode(display, hardware_keycode, &raw_keys, &raw_keyvals, &count);
    // The two arrays GDK fills are owned from here on, so every return below frees them.
    GUniquePtr<GdkKeymapKey> keys(raw_keys);
    GUniquePtr<guint> keyvals(raw_keyvals);
    if (!found || !keys || !keyvals) return fallback;
    for (int i = 0; i < count; ++i)
        if (keys.get()[i].group == 0 && keys.get()[i].level == 0) return keyvals.get()[i];
    return fallback;
}

}  // namespace vindara
