#pragma once
// The first-run onboarding window as the agent core uses it.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

#include "settings/app_settings.h"

namespace vindara {

struct OnboardingState {
    bool hidden_for_test = false;  // hidden while the user tries the region shortcut
    bool success = false;          // shows the success page
};

struct OnboardingWindow {
    std::shared_ptr<OnboardingState> state = std::make_shared<OnboardingState>();
    GtkWidget* window = nullptr;
};

// None while the onboarding cannot be shown on this build.
std::unique_ptr<OnboardingWindow> build_onboarding_window(const AppSettings& settings);
void update_onboarding_window(OnboardingWindow& window);
void present_onboarding_window(OnboardingWindow& window);
bool verify_onboarding_shortcut(OnboardingWindow& window, std::uint32_t key,
                                std::uint32_t modifiers);
// Brings the onboarding back on its success page after the shortcut test.
void resume_onboarding_after_test(OnboardingWindow& window);

}  // namespace vindara
