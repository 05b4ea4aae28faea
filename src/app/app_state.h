#pragma once
// The running agent's state. It lives on the GTK main thread only; other
// threads reach it through the capture queue, channels and the settings
// revision, all read by the poll tick.

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "annotation/editor/window.h"
#include "capture/capture_queue.h"
#include "hotkey/hotkey_service.h"
#include "menu_bar/tray.h"
#include "onboarding/window.h"
#include "settings/settings_window.h"
#include "sharing/shares_window.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"
#include "utilities/link_open.h"

namespace vindara {

struct AppState {
    std::optional<TrayController> tray;
    std::unique_ptr<OnboardingWindow> onboarding;
    std::shared_ptr<CaptureQueue> capture_queue;
    std::optional<HotkeyService> hotkeys;
    std::optional<SharesWindow> shares_window;
    std::optional<SettingsWindow> settings_window;
    std::unique_ptr<EditorWindow> editor;
    // Brings a waiting onboarding back when the editor closes. Declared after
    // the editor so that it goes first.
    SignalConnection editor_close_resumes_onboarding;
    std::uint64_t last_settings_revision = 0;
    std::optional<std::array<std::uint32_t, 6>> capture_values;
    AppLanguage language = AppLanguage::System;
    ShortcutBindingState last_shortcut_status = ShortcutBindingState::Pending;
    bool activated = false;
    // The shortcut back-end's rebuilds: the number of the newest one asked
    // for and of the last one applied. An answer that comes back after a
    // newer rebuild was asked for is dropped.
    std::uint64_t shortcut_rebuild_asked = 0;
    std::uint64_t shortcut_rebuild_applied = 0;
    // While a settings window is being opened (the session's back-end is
    // asked for first): the page it is to show.
    std::optional<std::string> settings_page_wanted;
    // Any thread: has the main thread poll now instead of at its next tick
    // (a finished capture, a shortcut press). Empty before the activation.
    std::function<void()> wake_poll;
    // A poll is on the stack. The tick and the waker are two main-loop
    // sources, and a region's overlay runs a nested loop inside a poll: the
    // one must not poll inside the other's.
    bool polling = false;

    // For answers that come back on the main loop after the state may be gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    GtkApplication* application = nullptr;  // not owned; outlives the state's use
    // Opens the product's web pages; only safe links get through.
    std::function<void(const std::string&)> link_opener = [](const std::string& url) {
        open_link(url);
    };
};

// The language the settings ask for; unknown codes count as System.
AppLanguage configured_language();

// The six capture shortcut values, read and held to 0..4294967295.
std::array<std::uint32_t, 6> read_capture_values();

struct ShortcutRebuild {
    std::vector<std::string> refused;  // slot names lacking a modifier
    std::vector<std::string> keyless;  // slot names whose key reads as 0
    bool started = false;
};
// Asks for the session's shortcut back-end without waiting; once the answer
// is back on the main loop, stops the running hotkey service and starts a new
// one from the settings; once the new back-end's outcome is back too (for
// X11, the X server's answer to the grabs), prints the standard-error lines
// for refused slots and a missing back-end (report_shortcut_rebuild) and
// counts the rebuild as applied. The running service keeps serving presses
// until the back-end is known. A newer call supersedes an older one whose
// answers are still out: the older is neither applied nor reported.
void apply_capture_shortcuts(AppState& state);
// Whether a rebuild asked for has not been applied yet.
bool shortcut_rebuild_pending(const AppState& state);
// The standard-error lines for slots without a key or a modifier and for a
// back-end that did not start.
void report_shortcut_rebuild(const ShortcutRebuild& rebuild);

// The state of a running portal or KDE hotkey back-end, else none.
std::optional<ShortcutBindingState> current_shortcut_status(const AppState& state);

// Shows the settings window on `page`. One not built yet is built with the
// session's shortcut back-end: at once when the caller has it already
// (`backend`), else once the answer is back, without waiting for it.
void open_settings_window(AppState& state, std::string_view page,
                          std::optional<ShortcutBackend> backend = std::nullopt);
std::shared_ptr<CaptureQueue> capture_queue(AppState& state);

// Quits the application at idle priority, after the current tick's work.
void quit_application_soon(GtkApplication* application);

}  // namespace vindara
