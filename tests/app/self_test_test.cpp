// The self-test as a packager runs it: the agent binary with "--self-test"
// under a private display, bus and home, its report read from standard
// output and standard error apart.
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "capture/kwin_capture.h"
#include "sharing/share_history.h"
#include "support/fake_kwin.h"
#include "support/fake_tray_watcher.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/png_decoding.h"
#include "utilities/state_file.h"

namespace vindara::testing {
namespace {

using namespace std::chrono_literals;

// Path of the built agent binary, taken from the build directory; every run starts it, and the
// KWin test also resolves it to its canonical form to predict the refusal text.
const std::string kAgent = VINDARA_BINARY_DIR "/src/main/vindara";

// A stream file that is missing or cannot be read counts as empty, so a run that never wrote to a
// stream compares equal to "".
std::string read_text(const std::filesystem::path& path) {
    return read_state_file(path).value_or(std::string());
}

// Matches whole lines only: the leading "\n" lets the first line match, and the needle needs its
// own trailing newline, so for "a\nb\n" and "b" the search finds "\nb\n" in "\na\nb\n", while "ab"
// or a last line with no newline does not match.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Returns the final line, ignoring one trailing newline: for "x\nok\n" end is 4, rfind from 3
// finds the newline at 1, and substr(2, 2) gives "ok"; text with no newline at all is returned
// whole.
std::string last_line(const std::string& text) {
    if (text.empty()) return "";
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
}

// A status of -1 means the agent had not exited by the deadline and was stopped.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The agent in the background with its two streams in files of `folder`;
// `until_exit` is called between waits (to press keys) until it has ended.
class SelfTestRun {
  public:
    // Each run truncates both files, so a folder reused by several runs in one test only ever
    // holds the latest run's output; a failed start throws instead of leaving a run with no child.
    SelfTestRun(const std::filesystem::path& folder, std::vector<std::string> arguments,
                std::vector<std::pair<std::string, std::string>> environment = {})
        : out_path_(folder / "self-test.out"), err_path_(folder / "self-test.err") {
        UniqueFd out(::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        UniqueFd err(::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ProcessOptions options;
        options.output_fd = out.get();
        options.error_fd = err.get();
        options.environment = std::move(environment);
        // The binary path and "--self-test" go before the caller's arguments, so the binary is the
        // first element and the mode flag always precedes the checks.
        arguments.insert(arguments.begin(), {kAgent, "--self-test"});
        auto child = ChildProcess::start(arguments, options);
        if (!child) throw std::runtime_error(child.error().message);
        child_ = std::move(*child);
    }

    // Polls until the agent exits or the timeout passes; with a callback the waits shrink from 1s
    // to 300ms so it runs often enough, for example to keep pressing keys until an overlay takes
    // them.
    Outcome finish(std::chrono::milliseconds timeout = 90s,
                   const std::function<void()>& between = {}) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::optional<int> status;
        while (!status && std::chrono::steady_clock::now() < deadline) {
            if (between) between();
            status = child_.wait_for_exit(between ? 300ms : 1s);
        }
        // Only a run still going at the deadline is stopped; its output so far is still read
        // below.
        if (!status) child_.stop();
        // The files are read only after the wait, so both streams hold everything the agent wrote
        // before it ended.
        return Outcome{status.value_or(-1), read_text(out_path_), read_text(err_path_)};
    }

  private:
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    ChildProcess child_;
};

// With every display variable unset GTK cannot start: the run fails with status 1 and only the GTK
// line on standard error, nothing on standard output.
TEST(SelfTestProcess, WithoutADisplayOnlyTheGtkLineIsPrinted) {
    TempHome home;
    ScopedEnv env;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("GDK_BACKEND");
    Outcome run = SelfTestRun(home.root(), {"x11", "--editor", "--tray"}).finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "self-test: GTK init failed: Failed to initialize GTK\n");
}

// Each test gets its own home, bus and display, built in declaration order and torn down in
// reverse, so the display outlives nothing that uses the home.
class SelfTestSession : public ::testing::Test {
  protected:
    // Runs with the default 90s timeout and no callback, for checks that need no input while they
    // run.
    Outcome self_test(std::vector<std::string> arguments,
                      std::vector<std::pair<std::string, std::string>> environment = {}) {
        return SelfTestRun(home.root(), std::move(arguments), std::move(environment)).finish();
    }

    TempHome home;
    TestBus bus;
    TestDisplay display{1280, 800};
};

// A hold of 1500 ms is reported as "1.5s"; the run must end with "ok" as its last line and print
// no FAILED line.
TEST_F(SelfTestSession, SessionWindowAndHoldOnX11AndTheWrongSessionFails) {
    Outcome run = self_test({"x11", "--hold", "1500"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with("self-test: session=x11\n")) << run.out;
    EXPECT_NE(run.out.find("self-test: tray icon resolved (dev.tormel.vindara-tray at 16x16, "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("self-test: app icon resolved ("), std::string::npos) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: window mapped 480x320")) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: held open for 1.5s")) << run.out;
    EXPECT_EQ(last_line(run.out), "self-test: ok");
    EXPECT_EQ(run.err.find("FAILED"), std::string::npos) << run.err;

    // Asking for the wrong session still maps the window, but the mismatch fails the run before
    // the hold and before "ok".
    Outcome wrong = self_test({"wayland"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(has_line(wrong.err, "self-test: FAILED expected session wayland, got x11"))
        << wrong.err;
    EXPECT_TRUE(has_line(wrong.out, "self-test: window mapped 480x320")) << wrong.out;
    EXPECT_FALSE(has_line(wrong.out, "self-test: ok"));
    EXPECT_EQ(wrong.out.find("held open"), std::string::npos);
}

// Both cases check the same editor lines; only the end of the placement note differs, the inline
// case also naming the 1280x800 display.
TEST_F(SelfTestSession, EditorProbeRunsBeforeTheRunEnds) {
    struct Case {
        std::vector<std::string> arguments;
        std::string placement_note_end;
    };
    const Case cases[] = {
        {{"--editor"}, "inline=false"},
        {{"--editor", "--inline", "--hold", "400"}, "1280x800 inline=true"},
    };
    for (const auto& c : cases) {
        Outcome run = self_test(c.arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(has_line(run.out, "self-test: editor annotations = 2, can_undo = true"))
            << run.out;
        EXPECT_TRUE(has_line(run.out, "self-test: editor rendered = 320x240")) << run.out;
        // The mapped line has more fields before the note, so it is located by its start and cut
        // at its newline rather than matched whole.
        const std::size_t mapped = run.out.find("self-test: editor window mapped=true ");
        ASSERT_NE(mapped, std::string::npos) << run.out;
        // If the line has no newline, find returns npos and the length becomes huge, so substr
        // simply takes the rest of the output.
        const std::string line = run.out.substr(mapped, run.out.find('\n', mapped) - mapped);
        EXPECT_TRUE(line.ends_with(c.placement_note_end)) << line;
    }
    // Alone, the placement flag runs no editor.
    Outcome alone = self_test({"--inline"});
    // Without "--editor" not even the word "editor" appears in the output.
    EXPECT_EQ(alone.out.find("editor"), std::string::npos) << alone.out;
}

TEST_F(SelfTestSession, CaptureSavesTheScreenAndOpensTheEditorOnIt) {
    // A red window covering the whole 1280x800 display makes every pixel of a correct capture red.
    ASSERT_TRUE(display.map_window({0, 0, 1280, 800, 0xff0000, "red", true}).has_value());
    const auto saved = home.root() / "capture.png";
    Outcome run = self_test({"--capture"}, {{"VINDARA_SELF_TEST_SAVE", saved.string()}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "self-test: capture Screen support = Ready")) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: capture Screen returned 1280x800")) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: capture saved to " + saved.string())) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: editor mapped 1280x800 from a real capture"))
        << run.out;

    // Reads up to 64 MiB, enough for a full-screen PNG.
    auto bytes = read_state_file(saved, 64u << 20);
    ASSERT_TRUE(bytes.has_value());
    auto image =
        decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1280u);
    EXPECT_EQ(image->height, 800u);
    // Two opposite corners and the centre must be opaque red in RGBA order, which catches a
    // shifted, cropped or channel-swapped capture.
    for (auto [x, y] : {std::pair{0u, 0u}, {640u, 400u}, {1279u, 799u}}) {
        const std::uint8_t* p = image->pixel(x, y);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{255, 0, 0, 255}))
            << x << "," << y;
    }

    // The parent folder does not exist; the check at the end shows that a failed save creates no
    // folders on the way.
    const auto nowhere = home.root() / "missing" / "capture.png";
    Outcome failed = self_test({"--capture"}, {{"VINDARA_SELF_TEST_SAVE", nowhere.string()}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(
        has_line(failed.err, "self-test: FAILED could not save the capture to " + nowhere.string()))
        << failed.err;
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

// KWin refuses a program that no installed desktop entry starts: the
// report's failure line is the usual one, and a note after it names that
// cause and its remedy.
TEST_F(SelfTestSession, CaptureRefusedByKwinNamesTheCause) {
    // The fake KWin on the test bus records each capture request and whether it was authorised;
    // exactly one request is expected, refused.
    FakeKwin kwin(bus);
    Outcome run = self_test({"--capture"}, {{"WAYLAND_DISPLAY", "vindara-test-no-wayland"}});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_EQ(kwin.calls().size(), 1u);
    EXPECT_FALSE(kwin.calls()[0].authorised);
    // The cause text comes from the same function the agent uses, fed the canonical binary path,
    // so the comparison does not depend on symlinks or relative parts.
    const std::string cause = kwin_refusal_cause(std::filesystem::canonical(kAgent).string());
    EXPECT_TRUE(has_line(run.out, "self-test: capture Screen support = Ready")) << run.out;
    EXPECT_TRUE(has_line(run.err, "Vindara: " + cause)) << run.err;
    EXPECT_TRUE(has_line(run.err,
                         "self-test: FAILED capture Screen failed with Unsupported while support "
                         "said Ready"))
        << run.err;
    EXPECT_TRUE(has_line(run.out, "self-test: capture Screen cause: " + cause)) << run.out;
}

TEST_F(SelfTestSession, RegionCaptureCancelledWithEscapeIsNotAFailure) {
    // Escape must exist in the test display's keymap, or no key could be pressed at all.
    auto escape = display.keycode_for(XK_Escape);
    ASSERT_TRUE(escape.has_value());
    // Built directly instead of through self_test because the wait needs a callback that presses
    // keys.
    SelfTestRun run(home.root(), {"--capture"}, {{"VINDARA_SELF_TEST_CAPTURE_MODE", "region"}});
    // Escape until the overlay has taken it and the run ends; a press before
    // the overlay is up reaches no window.
    Outcome result = run.finish(90s, [&] {
        (void)display.press_key(*escape);
        (void)display.release_key(*escape);
        // Sync makes sure the press and release have reached the server before the next wait
        // starts.
        display.sync();
    });
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(has_line(
        result.out, "self-test: capture Region refused with error.cancel (SelectionCancelled)"))
        << result.out;
    // A cancelled region capture opens no editor.
    EXPECT_EQ(result.out.find("editor mapped"), std::string::npos);
}

// Three runs: no watcher, a watcher, and a watcher with the tray turned off in settings.
TEST_F(SelfTestSession, TrayStartsWithAWatcherAndFailsWithoutOneOrWhenTurnedOff) {
    {
        Outcome alone = self_test({"--tray"});
        EXPECT_EQ(alone.status, 1);
        EXPECT_TRUE(has_line(alone.out, "self-test: tray spawned, menu entries = 0")) << alone.out;
        EXPECT_TRUE(has_line(alone.err, "self-test: FAILED tray service failed to start"))
            << alone.err;
    }
    // The watcher stays alive to the end of the test, so the last run fails only because of the
    // setting.
    FakeTrayWatcher watcher(bus);
    Outcome run = self_test({"--tray"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "self-test: tray spawned, menu entries = 11")) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: menu item CaptureRegion = Capture Screenshot"))
        << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: menu item Quit = Quit Vindara")) << run.out;
    EXPECT_EQ(run.out.find("menu item Privacy"), std::string::npos);
    EXPECT_TRUE(has_line(run.out, "self-test: tray service is running")) << run.out;
    // Only the successful run registered; the failing run before it had no watcher to register
    // with.
    EXPECT_EQ(watcher.registrations().size(), 1u);

    const auto settings = home.config_home() / "vindara" / "settings.json";
    // The setting is stored as the string "false", not a JSON boolean, and the agent still reads
    // it as off.
    ASSERT_TRUE(replace_file_atomically(settings, R"({"showTrayIcon":"false"})"));
    Outcome off = self_test({"--tray"});
    EXPECT_EQ(off.status, 1);
    EXPECT_TRUE(has_line(off.out, "self-test: tray spawned, menu entries = 0")) << off.out;
    EXPECT_TRUE(has_line(off.err, "self-test: FAILED tray service failed to start")) << off.err;
}

TEST_F(SelfTestSession, SharesWindowOverTheSeededHistory) {
    const auto history = home.root() / "history.json";
    const std::vector<std::pair<std::string, std::string>> named = {
        {"VINDARA_SELF_TEST_HISTORY", history.string()}};
    // Running twice shows that seeding is idempotent: the file holds 2 records after each round.
    for (int round = 0; round < 2; ++round) {
        // A second run replaces the seeded records instead of adding copies.
        Outcome run = self_test({"--shares", "--hold", "300"}, named);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("self-test: shares window mapped "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" with 2 records\n"), std::string::npos) << run.out;
        EXPECT_TRUE(has_line(run.out, "self-test: shares actionable = 1 of 2")) << run.out;
        EXPECT_EQ(load_share_history(history).records.size(), 2u);
    }

    // A live share of the user's own in the same file counts too.
    ShareHistory seeded = load_share_history(history);
    // A copy of a seeded record with a new id and URL and an expiry five hours ahead makes a third
    // record that is still live, so 2 of 3 become actionable where the self-test demands exactly
    // 1.
    ShareRecord users_own = seeded.records.front();
    users_own.id = "a1b2c3d4";
    users_own.url = "https://vindara.app/s/a1b2c3d4";
    users_own.expires_at = std::chrono::system_clock::now() + std::chrono::hours(5);
    share_history_insert(seeded, users_own);
    ASSERT_TRUE(share_history_save(seeded));
    // No hold here: the run fails on the count, so there is nothing to look at.
    Outcome crowded = self_test({"--shares"}, named);
    EXPECT_EQ(crowded.status, 1);
    EXPECT_TRUE(has_line(crowded.out, "self-test: shares actionable = 2 of 3")) << crowded.out;
    EXPECT_TRUE(has_line(
        crowded.err, "self-test: FAILED exactly the unexpired share should be actionable, got 2"))
        << crowded.err;

    // Unnamed, the history goes to the user's runtime folder, never to a
    // fixed name in the shared temporary folder.
    Outcome unnamed = self_test({"--shares"});
    // Without the variable the seeded history lands in the runtime folder of the private home,
    // which the next check reads back.
    EXPECT_EQ(unnamed.status, 0) << unnamed.out << unnamed.err;
    EXPECT_EQ(
        load_share_history(home.runtime_dir() / "vindara-self-test-shares.json").records.size(),
        2u);
}

TEST_F(SelfTestSession, ChecksInOneRunEachGetTheirOwnApplication) {
    // Each check's application leaves the bus before the next one starts:
    // one left behind would keep every later check from starting its own.
    Outcome run = self_test({"x11", "--shares", "--capture", "--editor"});
    // Shares, capture and editor lines must all appear, with "ok" as the last line, showing that
    // no check kept the bus name from the next.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "self-test: shares actionable = 1 of 2")) << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: editor mapped 1280x800 from a real capture"))
        << run.out;
    EXPECT_TRUE(has_line(run.out, "self-test: editor rendered = 320x240")) << run.out;
    EXPECT_EQ(last_line(run.out), "self-test: ok");
}

TEST_F(SelfTestSession, SettingsWindowIsOpenedOnTheNamedTabAndItsPageShowsTheStoredShortcuts) {
    // The tab named by "--settings-tab=" is announced first, before the window is reported as
    // mapped.
    Outcome run = self_test({"--settings", "--settings-tab=legal"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(
        run.out.starts_with("self-test: opening the legal settings tab\n"
                            "self-test: settings window was mapped "))
        << run.out;
    // A fresh profile: every recorder shows its default, tool letters on
    // their key caps, and that is no failure.
    EXPECT_TRUE(has_line(run.out,
                         "self-test: settings pages ok: 3 capture recorders, 10 tool recorders, "
                         "5 legal links"))
        << run.out;
    EXPECT_EQ(run.err.find("FAILED"), std::string::npos) << run.err;

    // An empty tab name is inserted as given, so the announcement reads with two spaces between
    // "the" and "settings".
    Outcome general = self_test({"--settings", "--settings-tab="});
    EXPECT_TRUE(
        general.out.starts_with("self-test: opening the  settings tab\n"
                                "self-test: settings window was mapped "))
        << general.out;
}

}  // namespace
}  // namespace vindara::testing
