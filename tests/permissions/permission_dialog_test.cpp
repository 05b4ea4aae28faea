#include "permissions/permission_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stub_programs.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::StubCall;
using testing::StubPrograms;
using testing::TestDisplay;

// g_object_get hands back its own copy of a string property; adopting it frees that copy once the
// text is taken.
std::string property_text(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return GCharPtr::adopt(value).text();
}

// Gives an empty string for a missing response widget, for one that is not a button, and for a
// button without a label.
std::string button_label(GtkDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (!button || !GTK_IS_BUTTON(button)) return {};
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    return label ? label : "";
}

// Lets the dialog map and handle what presenting it queued, without waiting
// on sources that keep coming back (animations).
void settle() {
    // Each iteration is non-blocking, so the loop stops as soon as nothing is ready; the cap of 50
    // ends it even when something is always ready.
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

TEST(PermissionDialog, OnlyOpenSystemSettingsStartsTheOpener) {
    TestDisplay display;
    StubPrograms stubs;
    stubs.add("xdg-open");
    ASSERT_TRUE(gtk_init_check());

    // Cancel, then the window manager's close, then the accepting button.
    for (int response : {1, int(GTK_RESPONSE_DELETE_EVENT), kPermissionDialogAccept}) {
        GtkWindow* window = show_capture_permission_dialog();
        ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(window));
        // The dialog gets to map before its visibility and texts are checked.
        settle();
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
        EXPECT_EQ(property_text(G_OBJECT(window), "text"), "Screen Recording Permission Needed");
        EXPECT_EQ(property_text(G_OBJECT(window), "secondary-text"),
                  "Vindara needs Screen Recording permission to capture content from your "
                  "screen.\n\nIf you have already granted access, quit and reopen Vindara to "
                  "apply it.");
        EXPECT_EQ(button_label(GTK_DIALOG(window), 0), "Open System Settings");
        EXPECT_EQ(button_label(GTK_DIALOG(window), 1), "Cancel");
        gtk_dialog_response(GTK_DIALOG(window), response);
        settle();
    }

    EXPECT_EQ(stubs.wait_for_calls(1), (std::vector<StubCall>{{"xdg-open", {"settings://"}}}));
    // Nothing more arrives: neither cancel nor close started anything.
    EXPECT_EQ(stubs.wait_for_calls(2, std::chrono::milliseconds(300)).size(), 1u);
}

}  // namespace
}  // namespace vindara
