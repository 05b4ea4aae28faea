#pragma once
// The alert that sends the user to the system settings when screen capture
// is refused. GTK main thread only.

#include <gtk/gtk.h>

#include <optional>

#include "utilities/alert_dialog.h"

namespace vindara {

// "Open System Settings" first, the button that accepts, then "Cancel".
AlertSpec capture_permission_alert();

// Shows the alert; its window lives until it is answered.
GtkWindow* show_capture_permission_dialog();

// Opens the privacy settings when the accepting button was chosen; a
// dismissal or any other button does nothing.
void on_permission_dialog_response(std::optional<int> chosen, std::optional<int> accept_index);

}  // namespace vindara
