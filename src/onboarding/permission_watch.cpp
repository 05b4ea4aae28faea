#include "onboarding/permission_watch.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "capture/capture_probe.h"
#include "capture/kwin_capture.h"
#include "capture/privacy_settings.h"
#include "utilities/glib_ptr.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

// What the worker and the main thread share; the worker keeps it alive while
// it asks.
struct KwinAnswer {
    std::atomic<bool> running{false};
    std::atomic<bool> asking{false};
    std::mutex mutex;
    std::function<void()> changed;  // main thread only; guarded for the hand-over
};

class SessionPermissionProbe final : public OnboardingPermissionProbe {
  public:
    SessionPermissionProbe(std::function<void()> changed, PermissionProbeSources sources)
        : answer_(std::make_shared<KwinAnswer>()), sources_(std::move(sources)) {
        answer_->changed = std::move(changed);
        if (!sources_.environment)
            sources_.environment = [] { return SessionEnvironment::current(); };
        if (!sources_.kwin_running)
            sources_.kwin_running = [] { return kwin_screenshot_available(); };
    }
    ~SessionPermissionProbe() override {
        std::lock_guard lock(answer_->mutex);
        answer_->changed = {};
    }

    bool is_ready() override {
        const SessionEnvironment environment = sources_.environment();
        // KWin only decides where the portal route is closed; there its last
        // known answer stands while a fresh one is asked for.
        const auto kwin_available = [&] {
            if (portal_capture_possible(environment)) return false;
            ask_kwin();
            return answer_->running.load();
        };
        return decide_capture_permission(environment, CaptureMode::Screen, kwin_available) ==
               CapturePermissionState::Ready;
    }

    void open_settings() override { open_privacy_settings(); }

  private:
    void ask_kwin() {
        if (answer_->asking.exchange(true)) return;
        auto answer = answer_;
        auto started =
            spawn_detached_thread("vindara-probe", [answer, query = sources_.kwin_running] {
                const bool running = query();
                const bool before = answer->running.exchange(running);
                answer->asking.store(false);
                if (before == running) return;
                // Back on the main context, never run here: the window's refresh is
                // main-thread work.
                add_self_owned_timeout(0, [answer] {
                    std::function<void()> changed;
                    {
                        std::lock_guard lock(answer->mutex);
                        changed = answer->changed;
                    }
                    if (changed) changed();
                    return false;
                });
            });
        if (!started) answer_->asking.store(false);
    }

    std::shared_ptr<KwinAnswer> answer_;
    PermissionProbeSources sources_;
};

}  // namespace

std::shared_ptr<OnboardingPermissionProbe> make_session_permission_probe(
    std::function<void()> changed, PermissionProbeSources sources) {
    return std::make_shared<SessionPermissionProbe>(std::move(changed), std::move(sources));
}

}  // namespace vindara
