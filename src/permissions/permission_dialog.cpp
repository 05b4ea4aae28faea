#include "permissions/permission_dialog.h"

#include "capture/privacy_settings.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara {

AlertOptions capture_permission_alert() {
    return AlertOptions{
        .message = tr("permission.title"),
        .detail = tr("permission.body"),
        .buttons = {tr("permission.openSettings"), tr("permission.cancel")},
        .default_button = kPermissionDialogAccept,
        // Closing the window is a dismissal, not a choice.
        .cancel_button = -1,
        .modal = true,
    };
}

GtkWindow* show_capture_permission_dialog() {
    // Never presented: it only gives the alert the transient parent GTK
    // expects of a dialog, and goes once the alert has.
    GtkWindow* anchor = GTK_WINDOW(gtk_window_new());
    GtkWindow* dialog =
        show_alert(anchor, capture_permission_alert(), on_permission_dialog_response);
    g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(+[](GtkWindow* anchor) {
                                 add_self_owned_timeout(0, [anchor] {
                                     gtk_window_destroy(anchor);
                                     return false;
                                 });
                             }),
                             anchor);
    return dialog;
}

void on_permission_dialog_response(std::optional<int> chosen) {
    if (chosen == kPermissionDialogAccept) open_privacy_settings();
}

}  // namespace vindara
