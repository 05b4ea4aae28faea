// The capture guard's may-start question and the flow behind it, run with
// its real parts: the session check, the portal request and the dialog that
// sends the user to the system settings (answered as a user would).
#include "permissions/capture_permission.h"

#include <gtk/gtk.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "permissions/permission_dialog.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::ScopedEnv;
using testing::StubCall;
using testing::StubPrograms;

// Presence alone decides, and WAYLAND_DISPLAY is checked first. An empty WAYLAND_DISPLAY still
// means Wayland and an empty DISPLAY still means X11, so {"", none} gives Wayland and so does
// {"wayland-0", ":0"}. Only when both are absent is there no session.
TEST(DisplaySessionKind, WaylandFirstThenX11) {
    struct Case {
        std::optional<std::string> wayland, display;
        DisplaySessionKind expected;
    };
    const Case cases[] = {
        {std::nullopt, ":0", DisplaySessionKind::X11},
        {std::nullopt, "", DisplaySessionKind::X11},
        {"wayland-0", ":0", DisplaySessionKind::Wayland},
        {"", std::nullopt, DisplaySessionKind::Wayland},
        {std::nullopt, std::nullopt, DisplaySessionKind::None},
    };
    for (const auto& c : cases) {
        SessionEnvironment environment;
        environment.wayland_display = c.wayland;
        environment.display = c.display;
        // The message names the pair, with (none) for an absent variable, so a failing row can be
        // told apart from the others.
        EXPECT_EQ(display_session_kind(environment), c.expected)
            << c.wayland.value_or("(none)") << " " << c.display.value_or("(none)");
    }
}

// The three variables the question reads; none stands for absent.
struct Session {
    std::optional<std::string> wayland, display, bus;
    // An absent value is unset rather than left alone, so nothing from the previous case or from
    // the outer environment leaks into the next question.
    void apply(ScopedEnv& env) const {
        auto put = [&env](const char* name, const std::optional<std::string>& value) {
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        };
        put("WAYLAND_DISPLAY", wayland);
        put("DISPLAY", display);
        put("DBUS_SESSION_BUS_ADDRESS", bus);
    }
};

// These follow the rules above. kWaylandWithBus counts as Wayland with a bus although both values
// are empty. kWaylandWithoutBus is Wayland because WAYLAND_DISPLAY wins over DISPLAY. kNoDisplay
// has a bus but no display variable.
const Session kX11{std::nullopt, ":0", std::nullopt};
const Session kWaylandWithBus{"", std::nullopt, ""};
const Session kWaylandWithoutBus{"wayland-0", ":0", std::nullopt};
const Session kNoDisplay{std::nullopt, std::nullopt, "unix:path=/nowhere"};

// g_object_get hands back its own copy of a string property; adopting it frees that copy once the
// text is taken.
std::string property_text(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return GCharPtr::adopt(value).text();
}

// A missing response widget, or one that is not a button, gives an empty label, so an absent
// button fails the comparison instead of crashing.
std::string button_label(GtkDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (!button || !GTK_IS_BUTTON(button)) return {};
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    return label ? label : "";
}

// The shown message dialog, if any.
GtkWindow* shown_dialog() {
    // Only a visible message dialog counts, so one hidden after its answer is not found again.
    // Each item comes from the list model with a reference, which the adopt releases at the end of
    // the iteration.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWidget>::adopt(
            static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
        if (GTK_IS_MESSAGE_DIALOG(window.get()) && gtk_widget_get_visible(window.get()))
            return GTK_WINDOW(window.get());
    }
    return nullptr;
}

// The three ways the test ends a shown dialog: its response 0 button, its response 1 button, or
// closing the window as the window manager would.
enum class Answer { OpenSettings, Cancel, CloseWindow };

TEST(CapturePermission, AnswersPerSessionAndEscalatesOnOneFlow) {
    // The temporary home and the test display come before gtk_init_check, which fails when it has
    // no display to open.
    testing::TempHome home;
    testing::TestDisplay display;
    ASSERT_TRUE(gtk_init_check());

    struct Run {
        Session session;
        bool answer;
        std::vector<std::string> steps;  // what the flow did, in order
    };
    struct Case {
        const char* what;
        // The guard's hook (a fresh flow per question), or one flow asked
        // every time.
        bool hook;
        std::vector<Run> runs;
        Answer answer = Answer::Cancel;  // how a shown dialog is answered
        bool opener_installed = true;
        // The stub calls expected once all runs are over, not counting the trailing marker call.
        std::vector<StubCall> opened = {};
    };
    const std::vector<std::string> none;
    const std::vector<std::string> shown{"dialog"};
    const StubCall settings{"xdg-open", {"settings://"}};
    // Read down a one-flow case, the flow escalates. Its first failing question sends a portal
    // request, the second sends a request and then checks again before showing the dialog, and
    // later ones go straight to the dialog. So the settings-opened case shows the dialog in runs 2
    // and 3 and expects two xdg-open calls.
    const Case cases[] = {
        {"X11", true, {{kX11, true, none}, {kX11, true, none}, {kX11, true, none}}},
        {"Wayland with a bus, both empty",
         true,
         {{kWaylandWithBus, true, none}, {kWaylandWithBus, true, none}}},
        // The portal cannot be reached, so the request ends at once; a fresh
        // flow never gets as far as the dialog.
        {"Wayland without a bus",
         true,
         {{kWaylandWithoutBus, false, none},
          {kWaylandWithoutBus, false, none},
          {kWaylandWithoutBus, false, none}}},
        {"no display at all",
         true,
         {{kNoDisplay, false, none}, {kNoDisplay, false, none}, {kNoDisplay, false, none}}},
        {"one flow on a failing check, cancelled",
         false,
         {{kWaylandWithoutBus, false, {"check", "request"}},
          {kWaylandWithoutBus, false, {"check", "request", "check", "dialog"}},
          {kWaylandWithoutBus, false, {"check", "dialog"}}},
         Answer::Cancel},
        {"one flow on a failing check, settings opened",
         false,
         {{kWaylandWithoutBus, false, {"check", "request"}},
          {kWaylandWithoutBus, false, {"check", "request", "check", "dialog"}},
          {kWaylandWithoutBus, false, {"check", "dialog"}}},
         Answer::OpenSettings,
         true,
         {settings, settings}},
        {"one flow on a failing check, dialog closed",
         false,
         {{kWaylandWithoutBus, false, {"check", "request"}},
          {kWaylandWithoutBus, false, {"check", "request", "check", "dialog"}}},
         Answer::CloseWindow},
        {"the check passes between two runs",
         false,
         {{kWaylandWithoutBus, false, {"check", "request"}}, {kWaylandWithBus, true, {"check"}}}},
        {"settings opened without xdg-open on PATH",
         false,
         {{kNoDisplay, false, {"check", "request"}},
          {kNoDisplay, false, {"check", "request", "check", "dialog"}}},
         Answer::OpenSettings,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The opener is added only when the case wants it, so the last case has no xdg-open to
        // start. marker is always added, for the end-of-calls check below.
        StubPrograms stubs(StubPrograms::Path::kStubsOnly);
        if (c.opener_installed) stubs.add("xdg-open");
        stubs.add("marker");
        ScopedEnv env;
        // The first run's session is already in place when the flow is made; each run below
        // applies its own again before asking.
        c.runs.front().session.apply(env);

        // The flow's own parts, each noted as it runs.
        std::vector<std::string> steps;
        CapturePermissionFlow flow = new_capture_permission_flow();
        // Each wrapper keeps the original part by value and records its name before calling it, so
        // steps shows the order in which parts were entered. steps is captured by reference and
        // lives as long as the flow.
        flow.check = [&steps, check = flow.check] {
            steps.push_back("check");
            return check();
        };
        flow.request = [&steps, request = flow.request] {
            steps.push_back("request");
            request();
        };
        flow.dialog = [&steps, dialog = flow.dialog] {
            steps.push_back("dialog");
            dialog();
        };

        ::testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(i + 1));
            const Run& run = c.runs[i];
            run.session.apply(env);
            // Cleared for each run, so each expectation covers only that run's steps.
            steps.clear();
            EXPECT_EQ(c.hook ? check_capture_permission() : run_capture_permission_flow(flow),
                      run.answer);
            // The question returns while its dialog is still shown, so the dialog is looked for
            // right away.
            GtkWindow* dialog = shown_dialog();
            // The hook's flow is its own: only a dialog it showed can be seen.
            EXPECT_EQ(c.hook ? (dialog ? shown : none) : steps, run.steps);
            if (!dialog) continue;

            EXPECT_EQ(property_text(G_OBJECT(dialog), "text"),
                      "Screen Recording Permission Needed");
            EXPECT_EQ(property_text(G_OBJECT(dialog), "secondary-text"),
                      "Vindara needs Screen Recording permission to capture content from your "
                      "screen.\n\nIf you have already granted access, quit and reopen Vindara to "
                      "apply it.");
            // Response 0 carries the accepting button and response 1 carries Cancel; the switch
            // below answers with these same ids.
            EXPECT_EQ(button_label(GTK_DIALOG(dialog), 0), "Open System Settings");
            EXPECT_EQ(button_label(GTK_DIALOG(dialog), 1), "Cancel");
            switch (c.answer) {
                case Answer::OpenSettings:
                    gtk_dialog_response(GTK_DIALOG(dialog), 0);
                    break;
                case Answer::Cancel:
                    gtk_dialog_response(GTK_DIALOG(dialog), 1);
                    break;
                case Answer::CloseWindow:
                    gtk_window_close(dialog);
                    break;
            }
            // Waiting until no dialog is shown keeps a lingering one from being taken for the next
            // run's dialog; the wait gives up after 30 seconds.
            EXPECT_TRUE(testing::run_main_loop_until([] { return !shown_dialog(); },
                                                     std::chrono::seconds(30)));
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        // Whatever the answers started has been started by now; a stub run
        // afterwards marks the end of what can still arrive.
        gchar* argv[] = {const_cast<gchar*>("marker"), nullptr};
        // g_spawn_sync returns only once the marker stub has exited, and it finds the stub through
        // the search path.
        ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr));
        std::vector<StubCall> expected = c.opened;
        expected.push_back({"marker", {}});
        // The wait is for exactly the expected number of calls, and the match ignores order, so an
        // opener call and the marker may arrive either way round.
        EXPECT_THAT(stubs.wait_for_calls(expected.size()),
                    ::testing::UnorderedElementsAreArray(expected));
    }
}

}  // namespace
}  // namespace vindara
