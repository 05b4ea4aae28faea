/*
 * Opens the desktop's shortcut settings for the capture shortcuts. On KDE it starts the first
 * settings program that runs. Elsewhere a detached thread, with its own GLib main context and bus
 * connection, opens a GlobalShortcuts session, asks the portal for ConfigureShortcuts and closes
 * the session. Each failure is printed to stderr and shown as a HUD text.
 */
#include "hotkey/system_shortcut_settings.h"

#include <cstdio>
#include <memory>

#include "hotkey/backend_bus.h"
#include "hotkey/hotkey_service.h"
#include "hotkey/shortcut_handles.h"
#include "utilities/capture_hud.h"
#include "utilities/l10n.h"
#include "utilities/links.h"
#include "utilities/panic.h"
#include "utilities/thread.h"

namespace vindara {
namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

void report_failure(const std::string& line) {
    // The line goes to the log; the user sees one translated text for every failure.
    std::fputs((line + "\n").c_str(), stderr);
    show_hud_text(tr("settings.shortcuts.openSettingsFailed"));
}

void request_portal_shortcut_settings(BackendBus& bus) {
    std::string problem;
    if (!bus.connect(problem)) {
        report_failure("Vindara: the global shortcut portal is unavailable");
        return;
    }
    register_portal_host(bus);

    PortalRequestOutcome created = create_shortcuts_session(bus, nullptr);
    // An unknown-service error means nothing on the bus answers for the portal; other failures are
    // judged by whether a session handle came back.
    if (created.kind == PortalRequestOutcome::Kind::CallFailed &&
        created.error.find("org.freedesktop.DBus.Error.ServiceUnknown") != std::string::npos) {
        report_failure("Vindara: the global shortcut portal is unavailable");
        return;
    }
    auto session = portal_session_handle(created);
    if (!session) {
        report_failure("Vindara: could not open a global shortcut session");
        return;
    }
    const std::string& session_path = *session;
    BusReply configured =
        bus.call(kPortalService, kPortalPath, kGlobalShortcuts, "ConfigureShortcuts",
                 g_variant_new("(osa{sv})", session_path.c_str(), "", nullptr), nullptr);
    if (!configured.value)
        report_failure("Vindara: could not open the system shortcut settings: " + configured.error);
    // The dialog is the portal's; our session has done its work either way.
    bus.send_and_forget(kPortalService, session_path.c_str(), "org.freedesktop.portal.Session",
                        "Close", nullptr);
}

void run_portal_configure_thread() {
    // A context of its own keeps this thread's bus traffic off the main thread's loop.
    GUniquePtr<GMainContext> context(g_main_context_new());
    BackendBus bus(context.get(), nullptr);
    request_portal_shortcut_settings(bus);
}

}  // namespace

std::vector<std::vector<std::string>> kde_shortcut_settings_commands() {
    return {
        {"plasma-open-settings",
         "systemsettings://kcm_keys/" + std::string(kShortcutApplicationId)},
        {"kcmshell6", "kcm_keys"},
        {"systemsettings", "kcm_keys"},
    };
}

void open_kde_shortcut_settings() {
    for (const auto& command : kde_shortcut_settings_commands())
        if (spawn_detached(command)) return;
    show_hud_text(tr("settings.shortcuts.openSettingsFailed"));
}

void open_system_shortcut_settings(ShortcutBackend backend) {
    if (backend == ShortcutBackend::Kde) {
        open_kde_shortcut_settings();
        return;
    }
    auto started = spawn_detached_thread("vindara-config", run_portal_configure_thread);
    // A thread that cannot start ends the program through panic rather than a toast.
    if (!started) panic("could not start the shortcut settings thread: " + started.error().message);
}

}  // namespace vindara
