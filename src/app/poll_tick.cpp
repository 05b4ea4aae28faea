#include "app/poll_tick.h"

#include <malloc.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "app/capture_completion.h"
#include "app/capture_options.h"
#include "app/capture_session.h"
#include "app/dispatcher.h"
#include "capture/capture_by_mode.h"
#include "capture/region_capture.h"
#include "settings/recorders.h"
#include "telemetry/analytics_client.h"
#include "utilities/capture_hud.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

void close_finished_editor(AppState& state) {
    if (!state.editor || !state.editor->closed()) return;
    auto editor = std::move(state.editor);
    editor->dispose();
    editor.reset();
    // The editor held a full-screen image or two; give the memory back.
    malloc_trim(0);
}

// Once, when start-up is over: its reads (settings, texts, the icon themes
// GTK drops when the agent's folder is added) leave freed blocks among the
// ones kept, whose pages the heap would otherwise hold for the whole run.
void return_start_up_memory() {
    static bool returned = false;
    if (std::exchange(returned, true)) return;
    malloc_trim(0);
}

// A region's frame, taken on the capture worker. The selection runs here,
// inside the poll, whose guard keeps the tick and the waker from polling in
// the overlay's nested loop; then the capture completes as any other.
void select_and_complete(AppState& state, CaptureOutcome frame) {
    // The window stays open in the region part until the completion has
    // built the editor in it or closed it.
    RegionCapture region = select_region(std::move(frame));
    // Presses made after this input are the user's next request, however
    // long the completion below keeps the guard.
    if (region.ending_input_time) record_capture_ending_input(*region.ending_input_time);
    OwnedWindow overlay = region.region ? std::move(region.region->window) : OwnedWindow();
    handle_capture_outcome(state, std::move(region.outcome), std::move(overlay),
                           region.region ? &*region.region : nullptr);
}

void handle_finished_captures(AppState& state) {
    if (!state.capture_queue) return;
    std::vector<QueuedCapture> finished = state.capture_queue->take_all();
    for (QueuedCapture& capture : finished) {
        if (capture.region_frame)
            select_and_complete(state, std::move(capture.outcome));
        else
            handle_capture_outcome(state, std::move(capture.outcome));
    }
    if (!finished.empty()) malloc_trim(0);
}

void relocalize_windows(AppState& state) {
    if (state.settings_window) {
        bool visible = settings_window_visible(*state.settings_window);
        std::string page = current_settings_page(*state.settings_window);
        // The same session: the back-end the window was laid out for.
        ShortcutBackend backend = state.settings_window->shortcuts.backend;
        close_settings_window(*state.settings_window);
        state.settings_window.reset();
        if (visible) {
            state.settings_window = build_settings_window(state.application, page,
                                                          current_shortcut_status(state), backend);
            present_settings_window(*state.settings_window);
        }
    }
    if (state.shares_window) relocalize_shares_window(*state.shares_window);
    if (state.editor) refresh_editor_hints(*state.editor);
}

void apply_settings_changes(AppState& state) {
    const AppSettings& settings = shared_settings();
    std::uint64_t revision = settings.current_revision();
    if (revision == state.last_settings_revision) return;
    state.last_settings_revision = revision;

    AppLanguage language = configured_language();
    if (language != state.language) {
        state.language = language;
        set_app_language(language);
        relocalize_windows(state);
    }

    auto values = read_capture_values();
    if (!state.capture_values || *state.capture_values != values) {
        state.capture_values = values;
        apply_capture_shortcuts(state);
    }

    if (state.tray) set_tray_flags(*state.tray);
}

bool needs_setup(ShortcutBindingState status) {
    switch (status) {
        case ShortcutBindingState::Declined:
        case ShortcutBindingState::Unavailable:
        case ShortcutBindingState::Rejected:
        case ShortcutBindingState::Unconfigured:
        case ShortcutBindingState::Partial:
            return true;
        default:
            return false;
    }
}

void report_shortcut_status(ShortcutBindingState status) {
    const char* line = nullptr;
    switch (status) {
        case ShortcutBindingState::Pending:
            return;
        case ShortcutBindingState::Bound:
        case ShortcutBindingState::AlreadyBound:
            line = "Vindara: global shortcuts are active\n";
            break;
        case ShortcutBindingState::Declined:
            line =
                "Vindara: global shortcuts were declined; set them up in the system shortcut "
                "settings\n";
            break;
        case ShortcutBindingState::Unavailable:
        case ShortcutBindingState::Rejected:
            show_hud_text(tr("settings.shortcuts.unavailable"));
            line =
                "Vindara: this session cannot grant global shortcuts; set them up in the system "
                "shortcut settings\n";
            break;
        case ShortcutBindingState::Unconfigured:
            line =
                "Vindara: global shortcuts are not assigned yet; set them in the system's keyboard "
                "shortcut settings\n";
            break;
        case ShortcutBindingState::Partial:
            line =
                "Vindara: some global shortcuts are not bound in the system's shortcut settings; "
                "set them up there\n";
            break;
    }
    std::fputs(line, stderr);
}

void follow_shortcut_status(AppState& state) {
    std::optional<ShortcutBindingState> current = current_shortcut_status(state);
    if (!current || *current == state.last_shortcut_status) return;
    ShortcutBindingState status = *current;
    state.last_shortcut_status = status;

    bool setup = needs_setup(status);
    if (state.tray && state.tray->shortcuts_need_setup != setup)
        set_tray_flags(*state.tray, {.shortcuts_need_setup = setup});
    if (state.settings_window) set_shortcuts_unavailable_hint(*state.settings_window, status);
    report_shortcut_status(status);
}

void dispatch_hotkeys(AppState& state) {
    if (!state.hotkeys) return;
    for (const HotkeyEvent& event : drain_hotkey_events(*state.hotkeys)) {
        // A press made while a capture ran is not saved up for afterwards.
        if (capture_session_held_at({event.received_at, event.server_time})) continue;
        if (route_hotkey_to_recorder(event.key, event.modifiers)) continue;
        // The region shortcut is also the onboarding's shortcut test; its
        // answer does not change what the press does.
        if (event.action == HotkeyAction::Region && state.onboarding)
            (void)verify_onboarding_shortcut(*state.onboarding, event.key, event.modifiers);
        dispatch_app_action(state, menu_action_of(event.action));
    }
}

void handle_tray_messages(AppState& state) {
    if (!state.tray || !state.tray->tray) return;
    std::vector<TrayMessage> messages;
    while (auto message = state.tray->tray->try_receive()) messages.push_back(*message);
    for (const TrayMessage& message : messages) {
        if (const auto* action = std::get_if<TrayAction>(&message)) {
            dispatch_app_action(state, action->action);
        } else if (const auto* display = std::get_if<TrayCaptureDisplay>(&message)) {
            if (!begin_capture_session(CaptureMode::Display)) continue;
            track_event(make_analytics_client(), "capture_started",
                        mode_event_properties(CaptureMode::Display));
            start_display_capture_worker(capture_queue(state),
                                         static_cast<std::int32_t>(display->display),
                                         settings_capture_options(shared_settings()));
        } else {
            quit_application_soon(state.application);
        }
    }
}

}  // namespace

void poll_app_events(AppState& state) {
    // What is left now is taken by the poll after the one on the stack.
    if (state.polling) return;
    state.polling = true;
    struct EndOfPoll {
        AppState& state;
        ~EndOfPoll() { state.polling = false; }
    } end_of_poll{state};
    // Once, at the first tick: GTK's read of the desktop's icon themes, begun
    // at the activation, is over by now, so adding the agent's folder does
    // not wait for it.
    install_icon_theme_path();
    return_start_up_memory();
    close_finished_editor(state);
    handle_finished_captures(state);
    apply_settings_changes(state);
    follow_shortcut_status(state);
    dispatch_hotkeys(state);
    handle_tray_messages(state);
}

void PollWaker::wake() {
    if (pending_.exchange(true)) return;
    // The source holds its own reference, so a poll pending at the end of the
    // run finds the waker (detached) rather than freed memory.
    auto self = std::make_unique<std::shared_ptr<PollWaker>>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &PollWaker::run, self.release(), [](gpointer data) {
        std::unique_ptr<std::shared_ptr<PollWaker>>(static_cast<std::shared_ptr<PollWaker>*>(data));
    });
}

int PollWaker::run(void* data) {
    PollWaker& waker = **static_cast<std::shared_ptr<PollWaker>*>(data);
    waker.pending_.store(false);
    if (waker.state_) poll_app_events(*waker.state_);
    return G_SOURCE_REMOVE;
}

}  // namespace vindara
