/*
 * Tests the GTK helpers against a test display: show_alert's buttons, text, modality, single
 * answer and closing; choose_folder's accepted or cancelled result; and launch_uri's error report.
 * Each GtkCompat test starts GTK without a session bus in SetUp. It drives dialogs by emitting
 * responses directly rather than through input events. Alert answers are checked right after
 * respond or close. Window removal and folder answers need the main loop spun until they appear.
 */
#include "utilities/gtk_compat.h"

#include <gtest/gtest.h>

#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::run_main_loop_until;

// The buttons of a dialog's action area, left to right.
std::vector<std::string> button_labels(GtkWindow* dialog) {
    std::vector<std::string> labels;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (int response = 0;; ++response) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        if (!button) break;
        labels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return labels;
}

// Emitting the response signal stands in for a click, with no pointer events needed on the test
// display.
void respond(GtkWindow* dialog, int response) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Records the answers a dialog gives and whether its window is gone.
template <typename Answer>
struct Answers {
    std::vector<Answer> seen;
    // The lambda captures this, so each Answers must outlive every dialog given its callback; the
    // tests keep it on the stack past the last check.
    auto callback() {
        return [this](Answer answer) { seen.push_back(answer); };
    }
};

class GtkCompat : public ::testing::Test {
  protected:
    // Asserting here stops the test before its body when GTK cannot start.
    void SetUp() override { ASSERT_TRUE(testing::start_gtk_without_bus(env_)); }

    // Members are built in this order and destroyed in reverse, so the temporary home and display
    // exist before SetUp runs.
    testing::TempHome home_;
    testing::TestDisplay display_;
    testing::ScopedEnv env_;
};

TEST_F(GtkCompat, AlertAnswersWithTheChosenButtonOnceAndGoesAway) {
    Answers<std::optional<int>> answers;
    GtkWindow* alert = show_alert(nullptr,
                                  {.message = "Screen Recording Permission Needed",
                                   .detail = "Quit and reopen to apply it.",
                                   .buttons = {"Open System Settings", "Cancel"},
                                   .default_button = 0,
                                   .cancel_button = 1},
                                  answers.callback());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(button_labels(alert), (std::vector<std::string>{"Open System Settings", "Cancel"}));
    GCharPtr text, secondary;
    g_object_get(alert, "text", text.out(), "secondary-text", secondary.out(), nullptr);
    EXPECT_EQ(text.text(), "Screen Recording Permission Needed");
    EXPECT_EQ(secondary.text(), "Quit and reopen to apply it.");
    EXPECT_TRUE(gtk_window_get_modal(alert));

    respond(alert, 0);
    respond(alert, 1);  // a late second answer is ignored
    // Only the first response counts: the list holds 0, not 0 then 1.
    EXPECT_EQ(answers.seen, (std::vector<std::optional<int>>{0}));
    // The alert leaves the toplevel list asynchronously, so the loop spins until no toplevel is
    // it; each get_item reference is adopted so it is released every pass.
    ASSERT_TRUE(run_main_loop_until([&] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto window = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
            if (window.get() == G_OBJECT(alert)) return false;
        }
        return true;
    }));
}

TEST_F(GtkCompat, AlertClosedWithoutAButtonGivesTheCancelIndexOrDismissed) {
    struct Case {
        const char* label;
        int cancel_button;
        std::optional<int> expected;
    };
    // A close maps to cancel_button only when that index names a button: with two buttons, 1 gives
    // 1, while -1 and 5 both give nullopt.
    const Case cases[] = {
        {"with a cancel button", 1, 1},
        {"without one", -1, std::nullopt},
        {"an index past the buttons", 5, std::nullopt},
    };
    for (const auto& c : cases) {
        Answers<std::optional<int>> answers;
        GtkWindow* alert = show_alert(nullptr,
                                      {.message = "Delete this share?",
                                       .buttons = {"Delete", "Cancel"},
                                       .cancel_button = c.cancel_button},
                                      answers.callback());
        // The answer is checked straight after closing, without spinning the main loop.
        gtk_window_close(alert);
        EXPECT_EQ(answers.seen, (std::vector<std::optional<int>>{c.expected})) << c.label;
    }
}

TEST_F(GtkCompat, AlertWithoutButtonsOffersClose) {
    Answers<std::optional<int>> answers;
    // With no buttons given, a single Close button answers with index 0.
    GtkWindow* alert = show_alert(nullptr, {.message = "Deleted"}, answers.callback());
    EXPECT_EQ(button_labels(alert), (std::vector<std::string>{"Close"}));
    respond(alert, 0);
    EXPECT_EQ(answers.seen, (std::vector<std::optional<int>>{0}));
}

// GTK 4.8 shows its own file chooser dialog outside a sandbox.
GtkWindow* find_file_chooser() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        // Only visible choosers count, so a hidden one still in the toplevel list is skipped.
        if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get())))
            return window.get();
    }
    return nullptr;
}

TEST_F(GtkCompat, FolderChooserGivesTheFolderOrNothing) {
    const auto folder = home_.pictures();
    Answers<std::optional<std::string>> answers;
    choose_folder(nullptr, {.title = "Choose a folder", .initial_folder = folder.string()},
                  answers.callback());
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(run_main_loop_until([&] { return (dialog = find_file_chooser()) != nullptr; }));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog), file.get(), nullptr));
    // The chooser selects once it has listed the parent folder.
    ASSERT_TRUE(run_main_loop_until([&] {
        auto selected =
            GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        return selected && g_file_equal(selected.get(), file.get());
    }));
    G_GNUC_END_IGNORE_DEPRECATIONS
    respond(dialog, GTK_RESPONSE_ACCEPT);
    // The folder answer comes from the main loop rather than inside respond, so the loop spins
    // until it arrives.
    ASSERT_TRUE(run_main_loop_until([&] { return !answers.seen.empty(); }));
    EXPECT_EQ(answers.seen, (std::vector<std::optional<std::string>>{folder.string()}));

    // The same recorder is reused for a run with no initial folder, which is cancelled and must
    // give nullopt.
    answers.seen.clear();
    choose_folder(nullptr, {.title = "Choose a folder"}, answers.callback());
    ASSERT_TRUE(run_main_loop_until([&] { return (dialog = find_file_chooser()) != nullptr; }));
    respond(dialog, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(run_main_loop_until([&] { return !answers.seen.empty(); }));
    EXPECT_EQ(answers.seen, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(UriLauncher, ReportsAFailedLaunch) {
    testing::TempHome home;
    testing::ScopedEnv env;
    // The data dirs point at a folder never created and the bus address at a missing socket, so
    // nothing can handle the scheme and the launch must end in an error.
    env.set("XDG_DATA_DIRS", (home.root() / "none").string());
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
    // Emplacing marks that the callback ran; the Result inside must hold an error with a non-empty
    // message.
    std::optional<Result<Unit>> outcome;
    launch_uri(nullptr, "vindara-no-handler://x",
               [&](Result<Unit> result) { outcome.emplace(std::move(result)); });
    ASSERT_TRUE(run_main_loop_until([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
    EXPECT_FALSE(outcome->error().message.empty());
}

}  // namespace
}  // namespace vindara
