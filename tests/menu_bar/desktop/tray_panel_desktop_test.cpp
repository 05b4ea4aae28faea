// The tray on a real panel (xfce4-panel on Xvfb): the agent's icon shows, a
// right click opens its menu with the shortcut hints, a click on an entry
// reaches the agent as the entry's message, and Quit in the menu of the
// agent's own process ends it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "capture/x11_capture.h"
#include "menu_bar/tray_service.h"
#include "support/desktop_session.h"
#include "support/process.h"
#include "support/real_tray_host.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/png_encoding.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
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

// The screen's column at x below the panel, top to bottom.
Strip column_below_panel(TestDisplay& display, int x) {
    Strip pixels;
    for (int y = RealTrayHost::kPanelHeight; y < display.height(); ++y)
        pixels.push_back(display.pixel(x, y));
    return pixels;
}

// Right-clicks the icon at `icon` and waits for its menu; gives the menu's
// column and its top and bottom rows at that column.
struct OpenMenu {
    int x = 0;
    int top = 0;
    int bottom = 0;
    Strip closed;  // the column before the menu opened
};
std::optional<OpenMenu> open_menu(TestDisplay& display, std::pair<int, int> icon) {
    OpenMenu menu;
    menu.x = std::min(icon.first, display.width() - 120);
    const Strip closed = column_below_panel(display, menu.x);
    if (!display.move_pointer(icon.first, icon.second) || !display.press_button(3) ||
        !display.release_button(3))
        return std::nullopt;
    Strip open;
    // Drawn once the column stops changing.
    Strip previous;
    const bool drawn = wait_for(10s, [&] {
        open = column_below_panel(display, menu.x);
        const bool settled = open != closed && open == previous;
        previous = open;
        return settled;
    });
    if (!drawn) return std::nullopt;
    std::optional<int> first, last;
    for (std::size_t i = 0; i < open.size() && i < closed.size(); ++i) {
        if (open[i] == closed[i]) continue;
        if (!first) first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    if (!first) return std::nullopt;
    menu.top = RealTrayHost::kPanelHeight + *first;
    menu.bottom = RealTrayHost::kPanelHeight + *last;
    menu.closed = closed;
    return menu;
}

// Left-clicks the menu entry at height y until the menu takes the click,
// which closes it. On a loaded machine the menu may still be mapping: the
// entry lights up under the pointer once the menu takes input, and a click
// that came before is lost with the menu still open.
bool click_entry(TestDisplay& display, const OpenMenu& menu, int y) {
    const std::optional<std::uint32_t> unlit = display.pixel(menu.x, y);
    if (!display.move_pointer(menu.x, y)) return false;
    if (!wait_for(60s, [&] { return display.pixel(menu.x, y) != unlit; })) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!display.press_button(1) || !display.release_button(1)) return false;
        if (wait_for(10s, [&] { return column_below_panel(display, menu.x) == menu.closed; }))
            return true;
    }
    return false;
}

void save_screen(const char* path) {
    CaptureOutcome screen = capture_x11_screen({});
    if (screen.is_image())
        if (auto png = encode_png(screen.image().image))
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()),
                       static_cast<std::streamsize>(png->size()));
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
    std::optional<OpenMenu> menu = open_menu(display, *icon);
    ASSERT_TRUE(menu) << "no menu opened";
    // For a person to look at the open menu: VINDARA_TRAY_MENU_SHOT=file.png.
    if (const char* shot = std::getenv("VINDARA_TRAY_MENU_SHOT")) save_screen(shot);

    // The first entry, "Capture Screenshot", sits at the menu's top.
    ASSERT_TRUE(click_entry(display, *menu, menu->top + 14));
    std::optional<TrayMessage> message;
    ASSERT_TRUE(wait_for(20s, [&] { return (message = (*tray)->try_receive()).has_value(); }))
        << "the click never reached the agent";
    EXPECT_EQ(*message, TrayMessage(TrayAction{MenuAction::CaptureRegion}));

    // The agent's own process on the same panel: Quit, its menu's last
    // entry, ends it with status 0. The item above goes first, so that the
    // agent's icon shows as a change of its own.
    tray->reset();
    ASSERT_TRUE(wait_for(15s, [&] { return tray_strip(display) == empty; }))
        << "the first item's icon stayed in the panel";
    std::ofstream(session.home().config_home() / "vindara" / "settings.json")
        << R"({"onboarding.completed": "true"})";
    testing::ProcessOptions options;
    const auto log_path = session.log_dir() / "agent.log";
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    options.output_fd = log.get();
    auto agent = ChildProcess::start({VINDARA_BINARY_DIR "/src/main/vindara"}, options);
    ASSERT_TRUE(agent.has_value()) << agent.error().message;
    const auto agent_log = [&] {
        std::ifstream in(log_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(wait_for(30s, [&] {
        icon = changed_area(display, empty, tray_strip(display));
        return icon.has_value() || !agent->running();
    }));
    ASSERT_TRUE(icon) << "the agent's icon never showed in the panel\n" << agent_log();

    menu = open_menu(display, *icon);
    ASSERT_TRUE(menu) << "the agent's menu did not open\n" << agent_log();
    if (const char* shot = std::getenv("VINDARA_TRAY_AGENT_MENU_SHOT")) save_screen(shot);
    ASSERT_TRUE(click_entry(display, *menu, menu->bottom - 14));
    std::optional<int> status = agent->wait_for_exit(30s);
    ASSERT_TRUE(status) << "Quit did not end the agent\n" << agent_log();
    EXPECT_EQ(*status, 0) << agent_log();
    EXPECT_TRUE(wait_for(15s, [&] { return tray_strip(display) == empty; }))
        << "the agent's icon stayed in the panel after it ended";
}

}  // namespace
}  // namespace vindara
