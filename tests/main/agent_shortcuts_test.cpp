// The agent's global shortcuts as a user meets them: the agent runs as its own
// process under a private display, bus and home, and keys come through XTest.
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hotkey/x11_key_grab.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/png_decoding.h"

namespace vindara::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = VINDARA_BINARY_DIR "/src/main/vindara";

constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kF12 = 0xffc9;
constexpr std::uint32_t kEscape = 0xff1b;
constexpr std::uint16_t kControlShift = 0x05;

const std::string kUnavailableLine =
    "Vindara: global shortcuts are unavailable on this session; set them up in the system "
    "shortcut settings\n";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class AgentShortcuts : public ::testing::Test {
  protected:
    // Settings as the user left them: string values by key. The first run's
    // onboarding is marked done so no window of the agent takes the keyboard.
    void write_settings(const std::vector<std::pair<std::string, std::string>>& values) {
        std::filesystem::create_directories(home.config_home() / "vindara");
        std::ofstream file(home.config_home() / "vindara" / "settings.json");
        file << "{\n  \"onboarding.completed\": \"true\"";
        for (const auto& [key, value] : values)
            file << ",\n  \"" << key << "\": \"" << value << "\"";
        file << "\n}";
        ASSERT_TRUE(file.good());
    }

    void start_agent() {
        UniqueFd output(::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(output);
        ProcessOptions options;
        options.output_fd = output.get();
        auto started = ChildProcess::start({kAgent}, options);
        ASSERT_TRUE(started.has_value());
        agent_ = std::move(*started);
    }

    std::string agent_output() const { return read_text(log_); }

    // Polls the agent's output until it holds `line` or the time is up.
    bool wait_for_output(const std::string& line, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (agent_output().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !agent_.running()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    xcb_keycode_t keycode(std::uint32_t keysym) {
        auto code = display.keycode_for(keysym);
        if (!code) ADD_FAILURE() << "no key code for keysym " << keysym;
        return code.value_or(0);
    }

    TempHome home;
    TestBus bus;
    TestDisplay display{1280, 800};
    ChildProcess agent_;

  private:
    std::filesystem::path log_ = home.root() / "agent.log";
};

TEST_F(AgentShortcuts, NothingGrabbableMeansTheUnavailableLine) {
    // Another client holds every lock variant of Ctrl+Shift+9 (the region
    // default); the window and screen slots are on F5 and Return, which are
    // never grabbed on X11.
    xcb_keycode_t nine = keycode('9');
    for (std::uint16_t variant : x11_grab_variants(kControlShift)) {
        CPtr<xcb_generic_error_t> error(xcb_request_check(
            display.connection(),
            xcb_grab_key_checked(display.connection(), 0, display.root(), variant, nine,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        ASSERT_FALSE(error) << "variant " << variant;
    }
    write_settings({{"captureWindowKeyCode", "65474"},
                    {"captureWindowModifiers", "5"},
                    {"captureScreenKeyCode", "65293"},
                    {"captureScreenModifiers", "5"}});

    start_agent();
    ASSERT_TRUE(wait_for_output(kUnavailableLine)) << agent_output();
    // The agent stays up without shortcuts, and a rebuild is not retried on
    // every tick: give it a few ticks to show that the line stays single.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(agent_.running()) << agent_output();
    const std::string output = agent_output();
    EXPECT_EQ(count_of(output, kUnavailableLine), 1u) << output;
    EXPECT_EQ(output.find("no capture modifier"), std::string::npos) << output;
}

// A window of one colour that captures must show, which also takes the
// keyboard focus: a press nobody grabbed arrives here.
constexpr int kWindowX = 200;
constexpr int kWindowY = 120;

class AgentKeys : public AgentShortcuts {
  protected:
    void SetUp() override {
        WindowSpec spec;
        spec.x = 100;
        spec.y = 60;
        spec.width = 200;
        spec.height = 120;
        spec.rgb = 0x00ff00;
        auto window = display.map_window(spec);
        ASSERT_TRUE(window.has_value());
        window_ = *window;
        const uint32_t key_press = XCB_EVENT_MASK_KEY_PRESS;
        xcb_change_window_attributes(display.connection(), window_, XCB_CW_EVENT_MASK, &key_press);
        focus_window();
        ASSERT_TRUE(display.move_pointer(kWindowX, kWindowY).has_value());
        display.sync();
    }

    void focus_window() {
        xcb_set_input_focus(display.connection(), XCB_INPUT_FOCUS_PARENT, window_,
                            XCB_CURRENT_TIME);
        display.sync();
    }

    void press_combination(std::initializer_list<std::uint32_t> keysyms) {
        std::vector<xcb_keycode_t> codes;
        for (std::uint32_t keysym : keysyms) codes.push_back(keycode(keysym));
        for (xcb_keycode_t code : codes) EXPECT_TRUE(display.press_key(code).has_value());
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            EXPECT_TRUE(display.release_key(*code).has_value());
    }

    // Whether a Ctrl+Shift+`keysym` press reached the window instead of a
    // grab. F12 alone follows as a marker: once it is here, so is everything
    // before it.
    std::optional<bool> press_reached_window(std::uint32_t keysym) {
        const xcb_keycode_t key = keycode(keysym);
        const xcb_keycode_t marker = keycode(kF12);
        press_combination({kControlL, kShiftL, keysym});
        press_combination({kF12});
        bool reached = false;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            CPtr<xcb_generic_event_t> event(xcb_poll_for_event(display.connection()));
            if (!event) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
            auto detail = reinterpret_cast<const xcb_key_press_event_t*>(event.get())->detail;
            if (detail == marker) return reached;
            if (detail == key) reached = true;
        }
        return std::nullopt;
    }

    // Presses Ctrl+Shift+`keysym` until the agent takes it: until the agent
    // holds its grabs the presses go to the window. The first one that does
    // not is the agent's, and the only one it gets.
    void press_until_grabbed(std::uint32_t keysym) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto reached = press_reached_window(keysym);
            ASSERT_TRUE(reached.has_value()) << "the marker key never arrived";
            if (!*reached) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the agent never grabbed the key\n"
                << agent_output();
            ASSERT_TRUE(agent_.running()) << agent_output();
            std::this_thread::sleep_for(50ms);
        }
    }

    // The selection overlay dims the window while it is open.
    bool wait_for_window_colour(bool dimmed) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && agent_.running()) {
            auto seen = display.pixel(kWindowX, kWindowY);
            if (seen && (*seen != 0x00ff00) == dimmed) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::vector<std::filesystem::path> saved_files() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pictures(), error))
            files.push_back(entry.path());
        return files;
    }

    std::filesystem::path pictures() const { return home.pictures() / "Vindara"; }

    // Waits for the one file of a screen capture and checks what it shows.
    void expect_one_screen_capture() {
        std::vector<std::filesystem::path> files;
        std::optional<RgbaImage> image;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!image && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            files = saved_files();
            if (files.size() != 1) continue;
            std::string bytes = read_text(files[0]);
            image = decode_png(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
        ASSERT_TRUE(image.has_value()) << files.size() << " files in " << pictures() << "\n"
                                       << agent_output();
        EXPECT_EQ(files[0].extension(), ".png");
        EXPECT_EQ(image->width, 1280u);
        EXPECT_EQ(image->height, 800u);
        const std::uint8_t* inside = image->pixel(kWindowX, kWindowY);
        EXPECT_EQ((std::vector<int>{inside[0], inside[1], inside[2], inside[3]}),
                  (std::vector<int>{0, 255, 0, 255}));
        const std::uint8_t* outside = image->pixel(20, 20);
        EXPECT_NE((std::vector<int>{outside[0], outside[1], outside[2]}),
                  (std::vector<int>{0, 255, 0}))
            << "the window's colour outside the window";
    }

    xcb_window_t window_ = 0;
};

TEST_F(AgentKeys, ScreenShortcutSavesAScreenCaptureAndATakenOneIsNamed) {
    struct Case {
        const char* what;
        // A combination another client holds before the agent starts.
        std::optional<std::uint32_t> taken;
        std::string line;
    };
    const Case cases[] = {
        {"all free", std::nullopt, ""},
        {"region shortcut held elsewhere", '9',
         "Vindara: Ctrl+Shift+9 is already taken by another program; change that capture "
         "shortcut in Settings\n"},
    };
    write_settings({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove_all(pictures(), ignored);
        if (c.taken) {
            for (std::uint16_t variant : x11_grab_variants(kControlShift)) {
                CPtr<xcb_generic_error_t> error(xcb_request_check(
                    display.connection(),
                    xcb_grab_key_checked(display.connection(), 0, display.root(), variant,
                                         keycode(*c.taken), XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC)));
                ASSERT_FALSE(error) << "variant " << variant;
            }
        }

        start_agent();
        press_until_grabbed('s');
        expect_one_screen_capture();

        const std::string output = agent_output();
        EXPECT_TRUE(agent_.running()) << output;
        EXPECT_EQ(output.find("capture failed"), std::string::npos) << output;
        EXPECT_EQ(output.find("unavailable"), std::string::npos) << output;
        if (c.line.empty()) {
            EXPECT_EQ(output.find("already taken"), std::string::npos) << output;
        } else {
            EXPECT_EQ(count_of(output, c.line), 1u) << output;
        }
        agent_.stop();
    }
}

TEST_F(AgentKeys, PressDuringASelectionIsNotReplayedAfterIt) {
    write_settings({});
    start_agent();
    press_until_grabbed('9');
    ASSERT_TRUE(wait_for_window_colour(true)) << "no selection overlay\n" << agent_output();

    // The screen shortcut while the selection is open, then at once Escape.
    // The server takes the two in order, so the press is made while the
    // selection holds the guard however late the agent gets to read it.
    press_combination({kControlL, kShiftL, 's'});
    press_combination({kEscape});
    ASSERT_TRUE(wait_for_window_colour(false)) << agent_output();

    // A second selection as a marker: presses are handled in order, so a
    // replayed screen capture would come first, and either hold the guard
    // (no overlay) or leave its file.
    focus_window();
    press_combination({kControlL, kShiftL, '9'});
    ASSERT_TRUE(wait_for_window_colour(true)) << "no second selection\n" << agent_output();
    press_combination({kEscape});
    ASSERT_TRUE(wait_for_window_colour(false)) << agent_output();

    EXPECT_TRUE(saved_files().empty()) << saved_files().size() << " captures\n" << agent_output();
    EXPECT_TRUE(agent_.running()) << agent_output();
    EXPECT_EQ(agent_output().find("capture failed"), std::string::npos) << agent_output();
}

}  // namespace
}  // namespace vindara::testing
