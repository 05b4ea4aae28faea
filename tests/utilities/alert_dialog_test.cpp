/*
 * Tests that build_alert_dialog turns button keys into translated labels and finds the first
 * accepting button, and that show_alert_dialog reports each answer to its handler. The handler
 * gets both the chosen index and that accept index, and the dialog's hidden parent window is freed
 * once the answer is in. Each case runs against GTK started without a session bus, inside a
 * temporary home and display.
 */
#include "utilities/alert_dialog.h"

#include <gtest/gtest.h>

#include "utilities/l10n.h"

#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"

namespace vindara {
namespace {

class AlertDialog : public ::testing::Test {
  protected:
    // Every case builds real GTK windows, so the test stops here if GTK cannot start.
    void SetUp() override { ASSERT_TRUE(testing::start_gtk_without_bus(env_)); }

    testing::TempHome home_;
    testing::TestDisplay display_;
    testing::ScopedEnv env_;
};

// The offer is taken exactly when the chosen button is the first accepting
// one; the handler always hears both indices.
TEST_F(AlertDialog, AnswersWithTheChoiceAndTheFirstAcceptingButton) {
    using Buttons = std::vector<AlertSpec::Button>;
    struct Case {
        const char* what;
        Buttons buttons;
        std::optional<int> choose;  // none: the window is closed
        // Index of the first button marked true, or none when no button accepts. With cancel,
        // openSettings and ok marked false, true and true, it is 1.
        std::optional<int> accept_index;
    };
    const Case cases[] = {
        {"the accepting button chosen",
         {{"permission.openSettings", true}, {"permission.cancel", false}},
         0,
         0},
        {"the other button chosen",
         {{"permission.openSettings", true}, {"permission.cancel", false}},
         1,
         0},
        {"closed without a button",
         {{"permission.openSettings", true}, {"permission.cancel", false}},
         std::nullopt,
         0},
        {"the second of two accepting buttons",
         {{"permission.cancel", false}, {"permission.openSettings", true}, {"ok", true}},
         2,
         1},
        {"no accepting button", {{"permission.cancel", false}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PreparedAlert alert = build_alert_dialog({.buttons = c.buttons,
                                                        .message_key = "permission.title",
                                                        .detail_key = "permission.body"});
        // The message is the translation of message_key, not the key itself.
        EXPECT_EQ(alert.options.message, "Screen Recording Permission Needed");
        EXPECT_EQ(alert.accept_index, c.accept_index);
        ASSERT_EQ(alert.options.buttons.size(), c.buttons.size());
        // The size check above keeps front() from being called on an empty list.
        EXPECT_EQ(alert.options.buttons.front(), tr(c.buttons.front().key));

        std::vector<std::pair<std::optional<int>, std::optional<int>>> heard;
        GtkWindow* window =
            show_alert_dialog(alert, [&](std::optional<int> chosen, std::optional<int> accept) {
                heard.emplace_back(chosen, accept);
            });
        ASSERT_NE(window, nullptr);
        // Its parent is a window of its own that is never shown.
        GtkWindow* parent = gtk_window_get_transient_for(window);
        ASSERT_NE(parent, nullptr);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(parent)));
        // The flag lives on the heap and is set by a weak reference when the parent is finalized,
        // so the loop below can tell when the parent is gone.
        auto parent_gone = std::make_shared<bool>(false);
        g_object_weak_ref(
            G_OBJECT(parent), +[](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; },
            parent_gone.get());

        // gtk_dialog_response is deprecated in GTK 4, so its warning is silenced around the two
        // ways of answering.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (c.choose) {
            gtk_dialog_response(GTK_DIALOG(window), *c.choose);
        } else {
            gtk_window_close(window);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_EQ(heard, (decltype(heard){{c.choose, c.accept_index}}));
        // The weak reference only fires once the main loop has run, which shows the hidden parent
        // is freed after the answer rather than kept.
        EXPECT_TRUE(testing::run_main_loop_until([&] { return *parent_gone; }));
    }
}

}  // namespace
}  // namespace vindara
