#include "app/application.h"

#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/poll_tick.h"
#include "app/process_setup.h"
#include "settings/app_settings.h"
#include "settings/shortcut_settings.h"
#include "telemetry/analytics_client.h"
#include "telemetry/crash_reports.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"
#include "utilities/panic.h"
#include "utilities/thread.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

constexpr guint kPollIntervalMs = 120;
constexpr guint kAnalyticsFlushSeconds = 30;
constexpr guint kOnboardingDelayMs = 500;

// The exit status of a run that ended because the session bus went away.
constexpr int kSessionBusLostStatus = 1;

struct Agent {
    AppState state;
    std::shared_ptr<PollWaker> waker;
    ActivationObserver after_first_activation;
    // Main-loop sources the agent owns; removed when the run ends.
    std::vector<SourceHandle> sources;
    // Set in "startup": only the primary instance holds the application.
    bool held = false;
    GApplication* application = nullptr;
    bool session_bus_lost = false;
    SignalConnection session_bus_closed;
};

void show_onboarding_if_needed(AppState& state) {
    const AppSettings& settings = shared_settings();
    if (settings_get_string(settings, "onboarding.completed") == "true") return;
    if (!state.onboarding) state.onboarding = build_onboarding_window(settings);
    if (!state.onboarding) return;
    present_onboarding_window(*state.onboarding);
    update_onboarding_window(*state.onboarding);
    focus_onboarding_button(*state.onboarding);
}

void on_application_activate(GtkApplication* application, gpointer data) {
    auto* agent = static_cast<Agent*>(data);
    AppState& state = agent->state;
    if (state.activated) {
        // A second start of the command lands here in the running instance.
        install_icon_theme_path();
        open_settings_window(state, "general");
        return;
    }
    state.activated = true;
    state.application = application;
    agent->waker = std::make_shared<PollWaker>(state);
    state.wake_poll = [waker = std::weak_ptr<PollWaker>(agent->waker)] {
        if (auto alive = waker.lock()) alive->wake();
    };
    const AppSettings& settings = shared_settings();
    // GTK reads the desktop's icon themes meanwhile; the first poll tick adds
    // the agent's own folder once that read is over.
    start_icon_theme_read();

    track_event(make_analytics_client(), "app_started");

    state.language = configured_language();
    set_app_language(state.language);

    state.capture_values = read_capture_values();
    state.last_settings_revision = settings.current_revision();

    state.tray = make_tray_controller(settings);

    if (settings_get_string(settings, "onboarding.completed") != "true")
        agent->sources.push_back(add_timeout(kOnboardingDelayMs, [agent] {
            show_onboarding_if_needed(agent->state);
            return false;
        }));

    apply_capture_shortcuts(state);

    (void)spawn_worker("vindara-crash-up", crash_upload_thread);
    agent->sources.push_back(add_timeout(kAnalyticsFlushSeconds * 1000, [] {
        // A thread that cannot start now is tried again at the next tick.
        (void)spawn_worker("vindara-analytics", analytics_flush_thread);
        return true;
    }));
    agent->sources.push_back(add_timeout(kPollIntervalMs, [agent] {
        poll_app_events(agent->state);
        return true;
    }));
    // The tray registers last, once the main loop is back: its thread's
    // connection and the watcher's answer need not hold up the rest.
    agent->sources.push_back(add_idle([agent] {
        if (agent->state.tray) refresh_tray_visibility(*agent->state.tray);
        return false;
    }));
    if (agent->after_first_activation) agent->after_first_activation(state);
}

gboolean quit_application_callback(gpointer data) {
    g_application_quit(G_APPLICATION(data));
    return G_SOURCE_REMOVE;
}

// Without its session bus the agent has no shortcuts, tray or notices, and
// no second start can reach it: it says so and ends as at any quit, but
// with a failure status, so that what started it sees it did not just quit.
void on_session_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* agent = static_cast<Agent*>(data);
    if (agent->session_bus_lost) return;
    agent->session_bus_lost = true;
    std::fputs("Vindara: the session bus went away; the agent cannot run without it and quits\n",
               stderr);
    if (agent->application) g_application_quit(agent->application);
}

void watch_session_bus(Agent& agent, GApplication* application) {
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (!bus) return;
    // GIO's own reaction would be a SIGTERM, which reads as a quit the user
    // asked for: the agent would end with status 0 and no word.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    agent.session_bus_closed = connect_signal(bus, "closed", &on_session_bus_closed, &agent);
}

// The agent holds the application so it stays up without a window. Only the
// primary instance takes the hold, in "startup"; a second instance just hands
// its activation to the primary and ends. GTK has started by the time this
// handler runs, so its start-up switches can leave the environment here.
void on_application_startup(GApplication* application, gpointer data) {
    auto* agent = static_cast<Agent*>(data);
    forget_gl_off_switch();
    release_start_up_session_bus();
    g_application_hold(application);
    agent->held = true;
    agent->application = application;
    watch_session_bus(*agent, application);
}

}  // namespace

void report_shortcut_rebuild(const ShortcutRebuild& rebuild) {
    auto joined = [](const std::vector<std::string>& list) {
        std::string names;
        for (const auto& name : list) names += (names.empty() ? "" : ", ") + name;
        return names;
    };
    if (!rebuild.keyless.empty())
        std::fprintf(stderr, "Vindara: no capture key is set for %s \u2014 change it in Settings\n",
                     joined(rebuild.keyless).c_str());
    if (!rebuild.refused.empty())
        std::fprintf(stderr,
                     "Vindara: no capture modifier is set for %s \u2014 change it in Settings\n",
                     joined(rebuild.refused).c_str());
    if (!rebuild.started)
        std::fputs(
            "Vindara: global shortcuts are unavailable on this session; set them up in the system "
            "shortcut settings\n",
            stderr);
}

AppLanguage configured_language() {
    auto code = settings_get_string(shared_settings(), "appLanguage").value_or("system");
    return parse_app_language(code).value_or(AppLanguage::System);
}

std::array<std::uint32_t, 6> read_capture_values() {
    std::array<std::uint32_t, 6> values{};
    std::size_t at = 0;
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen}) {
        ShortcutPair pair = capture_shortcut_pair(shared_settings(), slot);
        values[at++] = pair.keyval;
        values[at++] = pair.modifiers;
    }
    return values;
}

namespace {

// Stops the running hotkey service, starts a new one from the settings for
// `backend`, and once the new back-end's outcome is back on the main loop
// applies it as rebuild `number` and reports it, unless a newer rebuild was
// asked for meanwhile.
void rebuild_capture_shortcuts(AppState& state, ShortcutBackend backend, std::uint64_t number) {
    // An X11 grab thread is not waited for: the new grab thread waits for it
    // to let its keys go. A portal or KDE thread is joined here; it never
    // waits for a reply when told to stop (its calls out are cancelled, a
    // portal session's Close is sent without waiting).
    std::thread retired;
    if (state.hotkeys) retired = retire_x11_grab(*state.hotkeys);
    state.hotkeys.reset();
    HotkeyService& service = state.hotkeys.emplace(make_hotkey_service(backend));
    service.on_press = state.wake_poll;
    service.retired_x11 = std::move(retired);
    ShortcutRebuild result;
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen}) {
        ShortcutPair pair = capture_shortcut_pair(shared_settings(), slot);
        // A hand-edited value that does not read as a number (or lies below
        // zero) comes back as key 0, which no keyboard sends.
        if (pair.keyval == 0) {
            result.keyless.emplace_back(format_capture_kind(slot));
            continue;
        }
        if (!set_shortcut_binding(service, slot, pair.keyval, pair.modifiers))
            result.refused.emplace_back(format_capture_kind(slot));
    }
    std::weak_ptr<int> alive = state.alive;
    start_shortcut_backend(service, [alive, &state, number, result](bool started) mutable {
        if (alive.expired() || number != state.shortcut_rebuild_asked) return;
        // An X11 grab that got no key has ended its thread; its handle goes.
        if (!started && state.hotkeys) stop_x11_grab(state.hotkeys->x11);
        result.started = started;
        state.shortcut_rebuild_applied = number;
        report_shortcut_rebuild(result);
    });
}

}  // namespace

void apply_capture_shortcuts(AppState& state) {
    const std::uint64_t number = ++state.shortcut_rebuild_asked;
    std::weak_ptr<int> alive = state.alive;
    detect_shortcut_backend_async([alive, &state, number](ShortcutBackend backend) {
        if (alive.expired() || number != state.shortcut_rebuild_asked) return;
        rebuild_capture_shortcuts(state, backend, number);
    });
}

bool shortcut_rebuild_pending(const AppState& state) {
    return state.shortcut_rebuild_applied != state.shortcut_rebuild_asked;
}

std::optional<ShortcutBindingState> current_shortcut_status(const AppState& state) {
    if (!state.hotkeys) return std::nullopt;
    if (state.hotkeys->backend != ShortcutBackend::Portal &&
        state.hotkeys->backend != ShortcutBackend::Kde)
        return std::nullopt;
    return hotkey_binding_state(*state.hotkeys);
}

void open_settings_window(AppState& state, std::string_view page,
                          std::optional<ShortcutBackend> backend) {
    if (state.settings_window) {
        select_settings_page(*state.settings_window, page);
        present_settings_window(*state.settings_window);
        return;
    }
    // Built, when it is not yet, with the session's back-end; shown on `wanted`.
    auto show = [&state](const std::string& wanted, ShortcutBackend known) {
        if (!state.settings_window)
            state.settings_window = build_settings_window(state.application, wanted,
                                                          current_shortcut_status(state), known);
        select_settings_page(*state.settings_window, wanted);
        present_settings_window(*state.settings_window);
    };
    if (backend) {
        // An answer still out for an earlier request finds nothing left to do.
        state.settings_page_wanted.reset();
        show(std::string(page), *backend);
        return;
    }
    // The Shortcuts page's layout depends on the session's back-end: the
    // window is built and shown once the answer is back, on the page asked
    // for last meanwhile.
    const bool asking = state.settings_page_wanted.has_value();
    state.settings_page_wanted = std::string(page);
    if (asking) return;
    std::weak_ptr<int> alive = state.alive;
    detect_shortcut_backend_async([alive, &state, show](ShortcutBackend known) {
        if (alive.expired() || !state.settings_page_wanted) return;
        show(*std::exchange(state.settings_page_wanted, std::nullopt), known);
    });
}

std::shared_ptr<CaptureQueue> capture_queue(AppState& state) {
    if (!state.capture_queue) state.capture_queue = std::make_shared<CaptureQueue>(state.wake_poll);
    return state.capture_queue;
}

void quit_application_soon(GtkApplication* application) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, quit_application_callback, application, nullptr);
}

int run_application(std::optional<std::chrono::steady_clock::time_point> deadline) {
    return run_application(deadline, nullptr);
}

int run_application(std::optional<std::chrono::steady_clock::time_point> deadline,
                    ActivationObserver after_first_activation) {
    install_crash_reporting();

    auto application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS));
    auto agent = std::make_unique<Agent>();
    agent->after_first_activation = std::move(after_first_activation);
    // GTK keeps references to the application of its own, so it may outlive
    // this frame and the agent: both handlers go before their data does.
    SignalConnection on_startup =
        connect_signal(application.get(), "startup", &on_application_startup, agent.get());
    SignalConnection on_activate =
        connect_signal(application.get(), "activate", &on_application_activate, agent.get());

    // A save in flight finishes before the process ends: the signals only ask
    // the main loop to stop once it is back from whatever it is doing.
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        GtkApplication* app = application.get();
        agent->sources.push_back(add_unix_signal(signum, [app] {
            g_application_quit(G_APPLICATION(app));
            return true;
        }));
    }

    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        guint interval = left.count() > 0 ? static_cast<guint>(left.count()) : 0;
        GtkApplication* app = application.get();
        agent->sources.push_back(add_timeout(interval, [app] {
            g_application_quit(G_APPLICATION(app));
            return false;
        }));
    }

    int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    if (agent->session_bus_lost) status = kSessionBusLostStatus;

    agent->sources.clear();
    if (agent->waker) agent->waker->detach();
    agent->session_bus_closed.disconnect();
    on_activate.disconnect();
    on_startup.disconnect();
    if (agent->held) g_application_release(G_APPLICATION(application.get()));
    // The hotkey back-end is stopped and joined before the process ends.
    agent.reset();
    // The workers use the settings and the crash reporter, which the static
    // destructors take down once main returns: they are asked to stop and
    // waited for. One still running after that ends with the process, which
    // then skips those destructors rather than run them under it.
    if (!stop_workers(kWorkerStopLimit)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace vindara
