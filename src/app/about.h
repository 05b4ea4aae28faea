#pragma once
#include <gtk/gtk.h>

namespace vindara {
// Builds and presents a new about window, transient for `parent` when given.
void show_about_window(GtkWindow* parent);
}  // namespace vindara
