// The capture permission probe as the onboarding window asks it every
// second, through the watch: the window keeps ticking while the probe waits
// on the bus, follows its answer once it comes, and the probe it holds by
// default asks the portal for nothing.
#include "onboarding/permission_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "onboarding/window.h"
#include "support/fake_portal.h"
#include "support/main_loop.h"
#include "support/open_descriptors.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

bool wait_for(const std::function<bool()>& done) {
    return testing::run_main_loop_until(done, std::chrono::seconds(60));
}

// The probe, with the questions counted: each one is a tick (or a refresh)
// of the window that asked.
class CountingProbe final : public CapturePermissionProbe {
  public:
    explicit CountingProbe(std::shared_ptr<CapturePermissionProbe> inner)
        : inner_(std::move(inner)) {}
    bool permission_is_ready() override {
        ++questions;
        return inner_->permission_is_ready();
    }
    void open_permission_settings() override { inner_->open_permission_settings(); }
    int questions = 0;

  private:
    std::shared_ptr<CapturePermissionProbe> inner_;
};

// A probe whose answer waits until the test lets it go, as a bus that does
// not answer would hold it.
class HeldProbe final : public CapturePermissionProbe {
  public:
    bool permission_is_ready() override {
        std::unique_lock lock(mutex_);
        ++calls_;
        threads_.push_back(std::this_thread::get_id());
        released_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }
    void open_permission_settings() override { ++settings_opened; }
    void release(bool ready) {
        {
            std::lock_guard lock(mutex_);
            answer_ = ready;
        }
        released_.notify_all();
    }
    int call_count() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::atomic<int> settings_opened{0};

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::optional<bool> answer_;
    int calls_ = 0;
    std::vector<std::thread::id> threads_;
};

std::string status_text(const OnboardingWindow& window) {
    return gtk_label_get_text(GTK_LABEL(window.status_label));
}

class PermissionWatch : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check()); }

    std::unique_ptr<OnboardingWindow> permission_page(
        std::shared_ptr<CapturePermissionProbe> probe) {
        settings_put_string(settings, "onboarding.step", "1");
        OnboardingServices services;
        services.permission_probe = std::move(probe);
        auto window = build_onboarding_window(settings, std::move(services));
        present_onboarding_window(*window);
        return window;
    }

    testing::TempHome home;
    testing::TestBus bus;
    testing::TestDisplay display{800, 600};
    AppSettings settings = open_settings_suite("onboarding", home.config_home() / "o.json");
};

TEST_F(PermissionWatch, WindowKeepsTickingWhileTheProbeWaitsThenFollowsItsAnswer) {
    auto held = std::make_shared<HeldProbe>();
    OnboardingWindow* shown = nullptr;
    auto probe = std::make_shared<CountingProbe>(watch_permission_probe(held, [&shown] {
        if (shown) update_onboarding_window(*shown);
    }));
    auto window = permission_page(probe);
    shown = window.get();

    const int first = probe->questions;
    ASSERT_TRUE(wait_for([&] { return probe->questions >= first + 3; }));
    EXPECT_EQ(status_text(*window), tr("onboarding.permission.status.pending"));
    EXPECT_TRUE(gtk_widget_get_visible(window->open_settings));
    EXPECT_EQ(held->call_count(), 1) << "one question in flight at a time";
    for (std::thread::id asked_on : held->threads())
        EXPECT_NE(asked_on, std::this_thread::get_id()) << "the probe was asked on the main thread";

    // The button goes to the probe the window holds.
    g_signal_emit_by_name(window->open_settings, "clicked");
    EXPECT_EQ(held->settings_opened.load(), 1);

    // The answer arrives on the worker: the page follows without waiting
    // for the next tick's question.
    const int before = probe->questions;
    held->release(true);
    ASSERT_TRUE(wait_for(
        [&] { return status_text(*window) == tr("onboarding.permission.status.granted"); }));
    EXPECT_FALSE(gtk_widget_get_visible(window->open_settings));
    EXPECT_TRUE(gtk_widget_get_sensitive(window->primary));
    EXPECT_LE(probe->questions, before + 2);
    shown = nullptr;
    window.reset();
    EXPECT_TRUE(testing::wait_for_threads_to_end({"vindara-probe"}, std::chrono::seconds(60)));
}

// The window's own probe on a Wayland session without KWin: the portal's
// route makes capture possible, and the portal is asked nothing, however
// long it would withhold its answers.
TEST_F(PermissionWatch, TheWindowsOwnProbeAsksThePortalNothing) {
    testing::FakePortalScript script;
    script.create_session.withhold = true;
    script.select_sources.withhold = true;
    script.start.withhold = true;
    testing::FakePortal portal(bus, script);
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-onboarding");

    auto window = permission_page(nullptr);
    ASSERT_TRUE(wait_for(
        [&] { return status_text(*window) == tr("onboarding.permission.status.granted"); }));
    EXPECT_FALSE(gtk_widget_get_visible(window->open_settings));
    EXPECT_TRUE(portal.calls().empty()) << "the probe asks the portal for nothing";
    // Its questions read the environment on a worker: all of them end
    // before the environment is put back.
    window.reset();
    EXPECT_TRUE(testing::wait_for_threads_to_end({"vindara-probe"}, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vindara
