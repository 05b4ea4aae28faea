#pragma once
// The alert that sends the user to the system settings when screen capture
// is refused. GTK main thread only.

#include <gtk/gtk.h>

#include <optional>

#include "utilities/gtk_compat.h"

namespace vindara {

// "Open System Settings" is the first button, the one that accepts.
inline constexpr int kPermissionDialogAccept = 0;

// Texts and buttons in the current language.
AlertOptions capture_permission_alert();

// Shows the alert; its window lives until it is answered.
GtkWindow* show_capture_permission_dialog();

// Opens the privacy settings when the accepting button was chosen; a
// dismissal or any other button does nothing.
void on_permission_dialog_response(std::optional<int> chosen);

}  // namespace vindara
