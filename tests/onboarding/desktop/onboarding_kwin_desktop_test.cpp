// The onboarding window on the real KWin (Wayland), with title bars on for
// the windows that ask for them: it must never get one.
#include <gdk/wayland/gdkwayland.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "onboarding/window.h"
#include "settings/app_settings.h"
#include "support/desktop_session.h"
#include "support/main_loop.h"
#include "support/real_kwin.h"
#include "support/shared_desktop.h"
#include "support/test_images.h"

namespace vindara {
namespace {

using testing::DesktopSession;
using testing::RealKwin;
using testing::RealKwinOptions;

RealKwinOptions with_title_bars() {
    RealKwinOptions options;
    options.decorations = true;
    return options;
}

// One KWin for every case: starting it is what takes time.
struct KwinDesktop {
    DesktopSession session;
    RealKwin kwin{session, with_title_bars()};

    KwinDesktop() {
        kwin.authorise_test_program();
        session.env().set("GSK_RENDERER", "cairo");
        session.env().set("GSETTINGS_BACKEND", "memory");
    }
};

class OnboardingKwinTest : public testing::SharedDesktopTest<KwinDesktop> {
  protected:
    void SetUp() override {
        SharedDesktopTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gtk_init_check());
        ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
    }

    static RealKwin& kwin() { return desktop().kwin; }
    static DesktopSession& session() { return desktop().session; }
};

double number_of(GVariant* info, const char* key) {
    auto value = GVariantPtr::adopt(g_variant_lookup_value(info, key, nullptr));
    if (!value) return -1;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_DOUBLE))
        return g_variant_get_double(value.get());
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32))
        return g_variant_get_int32(value.get());
    return -1;
}

std::string caption_of(GVariant* info) {
    const char* caption = nullptr;
    return g_variant_lookup(info, "caption", "&s", &caption) && caption ? caption : "";
}

// KWin's id of the window it shows as active, once that is the window titled
// `title`; the main loop turns meanwhile, so GTK can show it.
std::optional<std::string> active_window_titled(RealKwin& kwin, const std::string& title) {
    std::optional<std::string> found;
    testing::run_main_loop_until(
        [&] {
            auto id = kwin.active_window_id();
            if (!id) return false;
            GVariantPtr info = kwin.window_info(*id);
            if (!info || caption_of(info.get()) != title) return false;
            found = id;
            return true;
        },
        std::chrono::seconds(20));
    return found;
}

TEST_F(OnboardingKwinTest, NoTitleBarOnTheFirstShowNorLater) {
    AppSettings settings = open_settings_suite(
        "onboarding", session().home().config_home() / "vindara" / "onboarding.json");
    std::unique_ptr<OnboardingWindow> window = build_onboarding_window(settings);
    GtkWindow* gtk_window = window->window.get();
    const std::string title = gtk_window_get_title(gtk_window);
    for (int show = 1; show <= 2; ++show) {
        SCOPED_TRACE("show " + std::to_string(show));
        present_onboarding_window(*window);
        update_onboarding_window(*window);
        focus_onboarding_button(*window);
        std::optional<std::string> id = active_window_titled(kwin(), title);
        ASSERT_TRUE(id) << "KWin never showed the onboarding";
        if (auto shown = kwin().workspace())
            testing::keep_screenshot(*shown, "onboarding-kwin-show-" + std::to_string(show));
        // A title bar makes KWin's frame taller than the window itself.
        GVariantPtr info = kwin().window_info(*id);
        ASSERT_TRUE(info);
        EXPECT_EQ(number_of(info.get(), "width"), 720);
        EXPECT_EQ(number_of(info.get(), "height"), 448);

        gtk_widget_set_visible(GTK_WIDGET(gtk_window), false);
        EXPECT_TRUE(testing::run_main_loop_until([&] { return !kwin().window_info(*id); },
                                                 std::chrono::seconds(20)))
            << "KWin kept the hidden onboarding";
    }
}

}  // namespace
}  // namespace vindara
