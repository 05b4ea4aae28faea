#pragma once
// The first-run onboarding window: built once, kept by the agent, hidden on
// close and presented again. It shows the state of flow.h, and it is how the
// agent core hands over the region shortcut test and brings the window back
// after the test capture. GTK main thread only.

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "onboarding/flow.h"
#include "settings/app_settings.h"
#include "utilities/glib_ptr.h"

namespace vindara {

// Launch at login as the Shortcut page's check uses it.
struct LoginItemControls {
    std::function<bool()> can_change;
    std::function<bool()> is_enabled;
    // None on success, else the reason (not shown to the user).
    std::function<std::optional<std::string>(bool enable)> set;
};

// What the window asks of the session; each part left empty is the real one.
struct OnboardingServices {
    // Asked directly on the main thread when given; the real probe is asked
    // through the watch (permission_watch.h).
    std::shared_ptr<CapturePermissionProbe> permission_probe;
    std::optional<LoginItemControls> login;
    // Answers true where the desktop manages the shortcut itself (KDE on
    // Wayland), so the keycaps do not record. The answer may come later, on
    // the main loop.
    std::function<void(std::function<void(bool)>)> desktop_manages_shortcut;
};

struct KeycapPanel {
    GtkWidget* root = nullptr;
    GtkWidget* keycaps_button = nullptr;
    GtkWidget* row = nullptr;
    GtkWidget* pill_dot = nullptr;
    GtkWidget* pill_label = nullptr;
    std::optional<RegionShortcut> shown;
    bool verified = false;
    bool recording = false;
};

struct OnboardingWindow {
    OnboardingWindow() = default;
    OnboardingWindow(const OnboardingWindow&) = delete;
    OnboardingWindow& operator=(const OnboardingWindow&) = delete;
    ~OnboardingWindow();

    std::shared_ptr<OnboardingState> state = std::make_shared<OnboardingState>();
    OwnedWindow window;  // none in a record that was never built
    std::array<GtkWidget*, 3> step_dots{};
    GtkWidget* stack = nullptr;
    GtkWidget* step_pill_label = nullptr;
    GtkWidget* back = nullptr;
    GtkWidget* primary = nullptr;
    GtkWidget* secondary = nullptr;
    GtkWidget* status_icon = nullptr;
    GtkWidget* status_label = nullptr;
    GtkWidget* open_settings = nullptr;
    KeycapPanel keycaps;
    GtkWidget* login_check = nullptr;
    GtkWidget* success_body = nullptr;
    bool recording = false;

    // Internal.
    LoginItemControls login;
    std::function<void(std::function<void(bool)>)> desktop_manages_shortcut;
    bool restoring_login_check = false;
    SourceHandle status_tick;
    // The window's handlers, which reach this record.
    std::vector<SignalConnection> handlers;
    std::shared_ptr<int> alive = std::make_shared<int>(0);  // for callbacks that may outlive it
};

// Builds the window, not yet shown, on the shared settings' values.
std::unique_ptr<OnboardingWindow> build_onboarding_window(const AppSettings& settings);
std::unique_ptr<OnboardingWindow> build_onboarding_window(const AppSettings& settings,
                                                          OnboardingServices services);
// Brings every widget in line with the state.
void update_onboarding_window(OnboardingWindow& window);
// Presents the window and keeps it following the state while it shows.
void present_onboarding_window(OnboardingWindow& window);
// Gives the focus to the primary button when it can be pressed, else to the
// secondary one, else to Back.
void focus_onboarding_button(OnboardingWindow& window);

// The region shortcut arrived from the hotkey back-end. On the Shortcut page
// of a visible window, with the stored combination and capture ready, it
// proves the shortcut: the window hides for the capture that follows.
bool verify_onboarding_shortcut(OnboardingWindow& window, std::uint32_t key,
                                std::uint32_t modifiers);
bool onboarding_waits_for_test(const OnboardingWindow& window);
// Brings the window back on its success page after the shortcut test.
void resume_onboarding_after_test(OnboardingWindow& window);

// The keycap row for a shortcut; nothing when it already shows that one.
void build_keycap_panel(KeycapPanel& panel, std::uint32_t key, std::uint32_t modifiers);
void update_shortcut_pill(KeycapPanel& panel);

}  // namespace vindara
