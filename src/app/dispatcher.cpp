#include "app/dispatcher.h"

#include "app/about.h"
#include "app/capture_completion.h"
#include "app/capture_options.h"
#include "app/capture_session.h"
#include "capture/capture_by_mode.h"
#include "telemetry/analytics_client.h"
#include "utilities/clipboard.h"

namespace vindara {
namespace {

void capture(AppState& state, CaptureMode mode) {
    if (!begin_capture_session(mode)) {
        resume_onboarding_if_waiting(state);
        return;
    }
    track_event(make_analytics_client(), "capture_started", mode_event_properties(mode));
    // The worker asks the capture's question and takes the frame on its own
    // thread, so the main thread waits for no screenshot service. A region's
    // frame comes back to the poll, which runs the selection on it. A worker
    // that cannot start still queues its one outcome (Unsupported), so the
    // completion releases the guard and tells the user.
    start_capture_worker(capture_queue(state), mode, settings_capture_options(shared_settings()));
}

void copy_last(AppState& state) {
    auto last = last_capture();
    if (!last) return;
    if (!copy_png_to_clipboard(last->png)) show_capture_error(state, CaptureFailure::Unsupported);
}

}  // namespace

std::string web_page_url(MenuAction action) {
    const char* path = nullptr;
    switch (action) {
        case MenuAction::Help:
            path = "/support";
            break;
        case MenuAction::Feedback:
            path = "/feedback";
            break;
        case MenuAction::Privacy:
            path = "/privacy";
            break;
        case MenuAction::Terms:
            path = "/terms";
            break;
        case MenuAction::Eula:
            path = "/eula";
            break;
        default:
            return {};
    }
    return std::string(kProductSite) + path;
}

void dispatch_app_action(AppState& state, MenuAction action) {
    switch (action) {
        case MenuAction::CaptureRegion:
        case MenuAction::CaptureWindow:
        case MenuAction::CaptureScreen:
        case MenuAction::CaptureDisplay:
            capture(state, *capture_mode_of(action));
            break;
        case MenuAction::CopyLast:
            copy_last(state);
            break;
        case MenuAction::Shares:
            if (!state.shares_window ||
                !shares_window_belongs_to(*state.shares_window, state.application))
                state.shares_window = build_shares_window(state.application);
            present_shares_window(*state.shares_window);
            break;
        case MenuAction::Settings:
            open_settings_window(state, "general");
            break;
        case MenuAction::Help:
        case MenuAction::Feedback:
        case MenuAction::Privacy:
        case MenuAction::Terms:
        case MenuAction::Eula:
            state.link_opener(web_page_url(action));
            break;
        case MenuAction::About:
            show_about_window(state.editor ? state.editor->window() : nullptr);
            break;
        case MenuAction::ConfigureShortcuts: {
            // Chosen on the main loop once the session's back-end is known;
            // the settings window is built with that same answer.
            std::weak_ptr<int> alive = state.alive;
            detect_shortcut_backend_async([alive, &state](ShortcutBackend backend) {
                if (alive.expired()) return;
                if (backend == ShortcutBackend::Kde)
                    open_kde_shortcut_settings();
                else
                    open_settings_window(state, "shortcuts", backend);
            });
            break;
        }
        case MenuAction::Quit:
            quit_application_soon(state.application);
            break;
    }
}

}  // namespace vindara
