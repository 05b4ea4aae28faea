#pragma once
// A translated alert with one confirming button: the texts are named by
// translation keys, and the answer arrives together with the index of the
// button that confirms the alert's offer. GTK main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utilities/gtk_compat.h"

namespace vindara {

struct AlertSpec {
    struct Button {
        std::string key;
        bool accepts = false;  // the button that confirms the offer
    };
    std::vector<Button> buttons;  // left to right
    std::string message_key;
    std::string detail_key;
};

struct PreparedAlert {
    AlertOptions options;  // translated texts and buttons
    // The first accepting button's position; none when no button accepts.
    std::optional<int> accept_index;
};

PreparedAlert build_alert_dialog(const AlertSpec& spec);

// The chosen button's index (none when the alert was dismissed) and the
// alert's accept index: the offer is taken exactly when the two are equal.
using AlertResponse =
    std::function<void(std::optional<int> chosen, std::optional<int> accept_index)>;

// Shows the alert over a window of its own that is never presented (GTK
// expects a dialog to have a transient parent) and goes with the alert.
// Returns the alert's window, which lives until it is answered.
GtkWindow* show_alert_dialog(const PreparedAlert& alert, AlertResponse on_response);

}  // namespace vindara
