/*
 * Serves builds where the onboarding cannot be shown. Building yields no window, refreshing and
 * verifying do nothing, and presenting acts only on a window that exists.
 */
#include "onboarding/onboarding_window.h"

namespace vindara {

std::unique_ptr<OnboardingWindow> build_onboarding_window(const AppSettings&) { return nullptr; }

void update_onboarding_window(OnboardingWindow&) {}

void present_onboarding_window(OnboardingWindow& window) {
    if (window.window) gtk_window_present(GTK_WINDOW(window.window));
}

bool verify_onboarding_shortcut(OnboardingWindow&, std::uint32_t, std::uint32_t) { return false; }

// Acts only on a window hidden for the shortcut test, and brings it back on its success page.
void resume_onboarding_after_test(OnboardingWindow& window) {
    if (!window.state->hidden_for_test) return;
    window.state->hidden_for_test = false;
    window.state->success = true;
    update_onboarding_window(window);
    present_onboarding_window(window);
}

}  // namespace vindara
