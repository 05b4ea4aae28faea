// The session's permission probe as the onboarding window asks it every
// second: its answer for each kind of session, and a window that keeps
// ticking while the portal withholds its answers and while the bus query for
// KWin does not come back. The session is given to the probe rather than
// set in the environment, which the probe's workers read.
#include "onboarding/permission_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "onboarding/window.h"
#include "support/fake_portal.h"
#include "support/main_loop.h"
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

// The session probe, with the questions counted: each one is a tick (or a
// refresh) of the window that asked.
class CountingProbe final : public OnboardingPermissionProbe {
  public:
    explicit CountingProbe(std::shared_ptr<OnboardingPermissionProbe> inner)
        : inner_(std::move(inner)) {}
    bool is_ready() override {
        ++questions;
        return inner_->is_ready();
    }
    void open_settings() override { inner_->open_settings(); }
    int questions = 0;

  private:
    std::shared_ptr<OnboardingPermissionProbe> inner_;
};

std::string status_text(const OnboardingWindow& window) {
    return gtk_label_get_text(GTK_LABEL(window.status_label));
}

SessionEnvironment session(bool wayland, bool x11, bool bus) {
    SessionEnvironment environment;
    if (wayland) environment.wayland_display = "wayland-onboarding";
    if (x11) environment.display = ":99";
    if (bus) environment.dbus_session_bus_address = "unix:path=/nowhere";
    return environment;
}

// A KWin query that answers only when the test lets it.
struct HeldQuery {
    std::mutex mutex;
    std::condition_variable released;
    std::optional<bool> answer;
    int calls = 0;
    bool operator()() {
        std::unique_lock lock(mutex);
        ++calls;
        released.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
    void release(bool running) {
        {
            std::lock_guard lock(mutex);
            answer = running;
        }
        released.notify_all();
    }
    int call_count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class PermissionWatch : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check()); }

    std::unique_ptr<OnboardingWindow> permission_page(
        std::shared_ptr<OnboardingPermissionProbe> probe) {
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

TEST_F(PermissionWatch, ReadyWhereARegionCaptureCanBeAttempted) {
    struct Case {
        bool wayland, x11, bus;
        bool ready;
    };
    const Case cases[] = {
        {false, true, false, true},   // X11: always
        {true, true, true, true},     // Wayland with a bus: the portal route
        {true, false, true, true},
        {false, false, true, false},  // no display at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wayland) + std::to_string(c.x11) + std::to_string(c.bus));
        PermissionProbeSources sources;
        sources.environment = [c] { return session(c.wayland, c.x11, c.bus); };
        sources.kwin_running = [] {
            ADD_FAILURE() << "KWin is asked only where the portal route is closed";
            return false;
        };
        EXPECT_EQ(make_session_permission_probe({}, sources)->is_ready(), c.ready);
    }
}

TEST_F(PermissionWatch, WindowKeepsTickingWhileThePortalWithholdsItsAnswers) {
    testing::FakePortalScript script;
    script.create_session.withhold = true;
    script.select_sources.withhold = true;
    script.start.withhold = true;
    testing::FakePortal portal(bus, script);
    PermissionProbeSources sources;
    const std::string address = bus.address();
    sources.environment = [address] {
        SessionEnvironment environment = session(true, false, true);
        environment.dbus_session_bus_address = address;
        return environment;
    };

    auto probe = std::make_shared<CountingProbe>(make_session_permission_probe({}, sources));
    auto window = permission_page(probe);
    const int first = probe->questions;
    ASSERT_TRUE(wait_for([&] { return probe->questions >= first + 3; }));
    EXPECT_EQ(status_text(*window), tr("onboarding.permission.status.granted"));
    EXPECT_TRUE(portal.calls().empty()) << "the probe asks the portal for nothing";
}

TEST_F(PermissionWatch, WindowKeepsTickingWhileTheKwinQueryHangsThenFollowsItsAnswer) {
    // Wayland without a bus address: only KWin can make capture possible,
    // and the bus it is asked on does not answer yet.
    auto query = std::make_shared<HeldQuery>();
    PermissionProbeSources sources;
    sources.environment = [] { return session(true, false, false); };
    sources.kwin_running = [query] { return (*query)(); };
    OnboardingWindow* shown = nullptr;
    auto probe = std::make_shared<CountingProbe>(make_session_permission_probe(
        [&shown] {
            if (shown) update_onboarding_window(*shown);
        },
        sources));
    auto window = permission_page(probe);
    shown = window.get();

    const int first = probe->questions;
    ASSERT_TRUE(wait_for([&] { return probe->questions >= first + 3; }));
    EXPECT_EQ(status_text(*window), tr("onboarding.permission.status.pending"));
    EXPECT_TRUE(gtk_widget_get_visible(window->open_settings));
    EXPECT_EQ(query->call_count(), 1) << "one question in flight at a time";

    // The answer arrives on the worker: the page follows without waiting
    // for the next tick's question.
    const int before = probe->questions;
    query->release(true);
    ASSERT_TRUE(wait_for(
        [&] { return status_text(*window) == tr("onboarding.permission.status.granted"); }));
    EXPECT_FALSE(gtk_widget_get_visible(window->open_settings));
    EXPECT_TRUE(gtk_widget_get_sensitive(window->primary));
    EXPECT_LE(probe->questions, before + 2);
}

}  // namespace
}  // namespace vindara
