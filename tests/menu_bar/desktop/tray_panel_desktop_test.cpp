// The tray on a real panel (xfce4-panel on Xvfb): the agent's icon shows, a
// right click opens its menu with the shortcut hints, and a click on an entry
// reaches the agent as the entry's message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <optional>
#include <set>

#include "capture/x11_capture.h"
#include "menu_bar/tray_service.h"
#include "support/desktop_session.h"
#include "support/real_tray_host.h"
#include "utilities/icons.h"
#include "utilities/image_encoding.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::RealTrayHost;
using testing::TestDisplay;

using Strip = std::vector<std::optional<std::uint32_t>>;

// The panel's tray end, sampled every other pixel.
Strip tray_strip(TestDisplay& display) {
    Strip pixels;
    for (int y = 1; y < RealTrayHost::kPanelHeight; y += 2)
        for (int x = display.width() - 160; x < display.width(); x += 2)
            pixels.push_back(display.pixel(x, y));
    return pixels;
}

// The middle of what changed between two strips; none when nothing did.
std::optional<std::pair<int, int>> changed_area(TestDisplay& display, const Strip& before,
                                                const Strip& after) {
    int columns = 80;
    long sum_x = 0, sum_y = 0, count = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        sum_x += display.width() - 160 + static_cast<int>(i % columns) * 2;
        sum_y += 1 + static_cast<int>(i / columns) * 2;
        ++count;
    }
    if (count < 20) return std::nullopt;
    return std::pair{static_cast<int>(sum_x / count), static_cast<int>(sum_y / count)};
}

bool wait_for(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

TEST(TrayOnARealPanel, IconShowsAndItsMenuStartsACapture) {
    DesktopSession session;
    RealTrayHost host(session);
    TestDisplay& display = host.display();
    AppSettings settings = open_settings_suite(
        "tray-panel", session.home().config_home() / "vindara" / "settings.json");

    ASSERT_TRUE(wait_for(10s, [&] { return host.host_registered(); }));
    Strip empty = tray_strip(display);

    TrayItemLook look;
    look.title_text = "Vindara 1.0.2";
    look.icon_name = "dev.tormel.vindara-tray";
    look.icon_theme_path = tray_icon_theme_dir();
    look.pixmaps = tray_icon_pixmaps();
    ASSERT_FALSE(look.pixmaps.empty()) << "the tray pixmaps of the data folder";
    auto tray = start_tray_service(settings, look, [] { return std::vector<TrayDisplayEntry>{}; });
    ASSERT_TRUE(tray.has_value()) << tray.error().message;

    std::optional<std::pair<int, int>> icon;
    ASSERT_TRUE(wait_for(15s, [&] {
        icon = changed_area(display, empty, tray_strip(display));
        return icon.has_value();
    })) << "the agent's icon never showed in the panel";

    // A right click opens the menu below the panel.
    ASSERT_TRUE(display.move_pointer(icon->first, icon->second));
    ASSERT_TRUE(display.press_button(3));
    ASSERT_TRUE(display.release_button(3));
    int menu_x = std::min(icon->first, display.width() - 120);
    std::optional<std::uint32_t> below = display.pixel(menu_x, RealTrayHost::kPanelHeight + 40);
    ASSERT_TRUE(wait_for(10s, [&] {
        return display.pixel(menu_x, RealTrayHost::kPanelHeight + 40) != below;
    })) << "no menu opened";
    std::this_thread::sleep_for(500ms);  // let the menu finish drawing
    // For a person to look at the open menu: VINDARA_TRAY_MENU_SHOT=file.png.
    if (const char* shot = std::getenv("VINDARA_TRAY_MENU_SHOT")) {
        CaptureOutcome screen = capture_x11_screen();
        if (screen.is_image())
            if (auto png = encode_png(screen.image().image))
                std::ofstream(shot, std::ios::binary)
                    .write(reinterpret_cast<const char*>(png->data()),
                           static_cast<std::streamsize>(png->size()));
    }

    // The first entry, "Capture Screenshot", sits at the menu's top.
    int y = RealTrayHost::kPanelHeight + 14;
    const std::optional<std::uint32_t> unlit = display.pixel(menu_x, y);
    ASSERT_TRUE(display.move_pointer(menu_x, y));
    // On a loaded machine the menu may still be mapping: the entry lighting
    // up under the pointer shows it takes input now.
    wait_for(15s, [&] { return display.pixel(menu_x, y) != unlit; });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(display.press_button(1));
    ASSERT_TRUE(display.release_button(1));
    std::optional<TrayMessage> message;
    ASSERT_TRUE(wait_for(20s, [&] { return (message = (*tray)->try_receive()).has_value(); }))
        << "the click never reached the agent";
    EXPECT_EQ(*message, TrayMessage(TrayAction{MenuAction::CaptureRegion}));
}

}  // namespace
}  // namespace vindara
