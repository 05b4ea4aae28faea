/*
 * Builds the alert shown when capture is refused from its text keys, shows it, and routes the
 * answer to the response handler, which alone opens the privacy settings.
 */
#include "permissions/permission_dialog.h"

#include "capture/privacy_settings.h"

namespace vindara {

AlertSpec capture_permission_alert() {
    return AlertSpec{
        .buttons = {{.key = "permission.openSettings", .accepts = true},
                    {.key = "permission.cancel", .accepts = false}},
        .message_key = "permission.title",
        .detail_key = "permission.body",
    };
}

GtkWindow* show_capture_permission_dialog() {
    return show_alert_dialog(build_alert_dialog(capture_permission_alert()),
                             on_permission_dialog_response);
}

void on_permission_dialog_response(std::optional<int> chosen, std::optional<int> accept_index) {
    // Both sides must be set: two empty optionals compare equal, so the first test keeps a
    // dismissal from counting as acceptance.
    if (chosen && chosen == accept_index) open_privacy_settings();
}

}  // namespace vindara
