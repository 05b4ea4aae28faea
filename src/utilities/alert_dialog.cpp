/*
 * Turns an alert spec into translated options and shows them over a hidden anchor window.
 * show_alert_dialog takes what build_alert_dialog made and hands its accept index back with each
 * answer.
 */
#include "utilities/alert_dialog.h"

#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara {

PreparedAlert build_alert_dialog(const AlertSpec& spec) {
    PreparedAlert alert{.options = {.message = tr(spec.message_key),
                                    .detail = tr(spec.detail_key),
                                    // Closing the window is a dismissal, not a choice.
                                    .cancel_button = -1,
                                    .modal = true},
                        .accept_index = std::nullopt};
    for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
        alert.options.buttons.push_back(tr(spec.buttons[i].key));
        // Only the first accepting button counts: for No, Yes and Always with the last two
        // accepting, accept_index is 1.
        if (spec.buttons[i].accepts && !alert.accept_index) {
            alert.accept_index = static_cast<int>(i);
        }
    }
    // With no accepting button there is no default button, -1 as for cancel_button.
    alert.options.default_button = alert.accept_index.value_or(-1);
    return alert;
}

GtkWindow* show_alert_dialog(const PreparedAlert& alert, AlertResponse on_response) {
    GtkWindow* anchor = GTK_WINDOW(gtk_window_new());
    GtkWindow* dialog =
        show_alert(anchor, alert.options,
                   [accept = alert.accept_index, on_response = std::move(on_response)](
                       std::optional<int> chosen) { on_response(chosen, accept); });
    // When the alert is destroyed, its anchor goes too, from a zero-delay timeout. The swapped
    // connection passes the anchor as the handler's first argument.
    g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(+[](GtkWindow* anchor) {
                                 // Not inside the alert's own destruction.
                                 add_self_owned_timeout(0, [anchor] {
                                     gtk_window_destroy(anchor);
                                     return false;
                                 });
                             }),
                             anchor);
    return dialog;
}

}  // namespace vindara
