// The self-test's tray check on a real panel (xfce4-panel on Xvfb): the
// report says the service runs with its eleven entries, and the icon really
// shows in the panel while the self-test holds its window open.
#include <fcntl.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/desktop_session.h"
#include "support/process.h"
#include "support/real_tray_host.h"
#include "utilities/glib_ptr.h"
#include "utilities/state_file.h"

namespace vindara::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = VINDARA_BINARY_DIR "/src/main/vindara";

using Strip = std::vector<std::optional<std::uint32_t>>;

// The panel's tray end, sampled every other pixel.
Strip tray_strip(TestDisplay& display) {
    Strip pixels;
    for (int y = 1; y < RealTrayHost::kPanelHeight; y += 2)
        for (int x = display.width() - 160; x < display.width(); x += 2)
            pixels.push_back(display.pixel(x, y));
    return pixels;
}

std::size_t changed_pixels(const Strip& before, const Strip& after) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i]) ++count;
    return count;
}

TEST(SelfTestOnARealPanel, TrayCheckPassesAndTheIconShows) {
    DesktopSession session;
    RealTrayHost host(session);
    TestDisplay& display = host.display();
    ASSERT_TRUE(wait_until(10s, [&] { return host.host_registered(); }));
    const Strip empty = tray_strip(display);

    const auto out_path = session.home().root() / "self-test.out";
    const auto err_path = session.home().root() / "self-test.err";
    UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ProcessOptions options;
    options.output_fd = out.get();
    options.error_fd = err.get();
    // The hold keeps the process, and with it the tray it started, up long
    // enough for the panel to draw the icon.
    auto child =
        ChildProcess::start({kAgent, "--self-test", "x11", "--tray", "--hold", "20000"}, options);
    ASSERT_TRUE(child.has_value()) << child.error().message;

    const bool shown =
        wait_until(60s, [&] { return changed_pixels(empty, tray_strip(display)) >= 20; });
    EXPECT_TRUE(shown) << "the self-test's tray icon never showed in the panel";
    EXPECT_FALSE(host.registered_items().empty());

    const std::optional<int> status = child->wait_for_exit(90s);
    ASSERT_TRUE(status.has_value());
    const std::string report = read_state_file(out_path).value_or(std::string());
    const std::string failures = read_state_file(err_path).value_or(std::string());
    EXPECT_EQ(*status, 0) << report << failures;
    EXPECT_NE(report.find("self-test: tray spawned, menu entries = 11\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("self-test: tray service is running\n"), std::string::npos) << report;
    EXPECT_NE(report.find("self-test: held open for 20s\n"), std::string::npos) << report;
    EXPECT_EQ(failures.find("FAILED"), std::string::npos) << failures;
}

}  // namespace
}  // namespace vindara::testing
