#pragma once
// Style sheets the agent's windows add to GTK's cascade. A provider stays in
// its display's cascade until it is removed and is matched against every
// widget there, so each sheet is added once per display, by the first window
// that needs it there.

#include <gtk/gtk.h>

namespace vindara {

// Adds `css` (a sheet with static storage: its address tells it apart) to the
// style cascade of `display` at `priority`, unless it is there already. A
// null display means the default one; nothing happens without a display.
// GTK main thread only.
void install_display_css(const char* css, guint priority, GdkDisplay* display = nullptr);

}  // namespace vindara
