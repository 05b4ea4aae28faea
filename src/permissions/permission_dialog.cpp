#include "permissions/permission_dialog.h"

#include "capture/privacy_settings.h"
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
    return show_alert(nullptr, capture_permission_alert(), on_permission_dialog_response);
}

void on_permission_dialog_response(std::optional<int> chosen) {
    if (chosen == kPermissionDialogAccept) open_privacy_settings();
}

}  // namespace vindara
