#pragma once
// The about window: the agent's name, version and platform, and links to the
// product site's pages. A new modal window each time; nothing of it is kept.

#include <gtk/gtk.h>

#include <string>

namespace vindara {

// Builds and presents a new about window, modal and transient for `parent`
// when one is given (the open editor).
void show_about_window(GtkWindow* parent);

// The platform line: the system's name, " · " and the machine, "x86_64".
std::string about_platform_line(const std::string& os_name);

// The "clicked" handler of a link row: opens the row's address (its
// "vindara-link" data) with open_link. The share cards use it too.
void open_row_link(GtkButton* row, gpointer data);

// Installs the window's stylesheet once per process, when a display exists.
void install_about_css();

}  // namespace vindara
