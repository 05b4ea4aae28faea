// The poll tick, the dispatcher and the capture completion on the main thread,
// with scripted stand-ins for the tray and the hotkey back-end.
#include "app/poll_tick.h"

#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/capture_session.h"
#include "app/dispatcher.h"
#include "hotkey/shortcut_handles.h"
#include "settings/recorders.h"
#include "support/bus_monitor.h"
#include "support/clipboard_reading.h"
#include "support/fake_kwin.h"
#include "support/main_loop.h"
#include "support/open_descriptors.h"
#include "support/overlay_drag.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "support/test_images.h"
#include "utilities/capture_saving.h"
#include "utilities/channel.h"
#include "utilities/png_decoding.h"
#include "utilities/thread.h"

namespace vindara {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

class FakeTray final : public TrayHandle {
  public:
    explicit FakeTray(std::deque<TrayMessage> messages) : messages_(std::move(messages)) {}
    std::optional<TrayMessage> try_receive() override {
        if (messages_.empty()) return std::nullopt;
        TrayMessage next = messages_.front();
        messages_.pop_front();
        return next;
    }
    void update_menu(bool has_last_capture, bool) override {
        ++updates;
        last_has_capture = has_last_capture;
    }
    bool drained() const { return messages_.empty(); }
    int updates = 0;
    bool last_has_capture = false;

  private:
    std::deque<TrayMessage> messages_;
};

// The sending side of a portal back-end: what its thread would report.
struct FakeHotkeys {
    Sender<HotkeyEvent> events;
    std::shared_ptr<SharedBindingState> status;
    void press(HotkeyEvent event) { events.send(event); }
};

RgbaImage solid_image(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage image(4, 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = 255;
    }
    return image;
}

CaptureOutcome image_outcome(RgbaImage image) {
    CapturedImage captured;
    captured.logical_rect = {0, 0, static_cast<double>(image.width),
                             static_cast<double>(image.height)};
    captured.image = std::move(image);
    return CaptureOutcome(std::move(captured));
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int visible_windows() {
    int count = 0;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (gtk_widget_get_visible(window)) ++count;
        g_object_unref(window);
    }
    return count;
}

// The texts of every label in the visible top-level windows.
std::vector<std::string> visible_label_texts() {
    std::vector<std::string> texts;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (gtk_widget_get_visible(window)) walk(window);
        g_object_unref(window);
    }
    return texts;
}

void run_main_loop_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

class PollTick : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check());
        state.application = application.get();
        // A state as the first activation leaves it: nothing pending.
        state.capture_values = read_capture_values();
        state.last_settings_revision = shared_settings().current_revision();
        settings_set_string(shared_settings(), "saveDirectoryPath", shots().string());
        settings_set_string(shared_settings(), "sendAnalytics", "true");
        state.last_settings_revision = shared_settings().current_revision();
    }
    void TearDown() override {
        end_capture_session();
        clear_recorder_slots();
        recorder_slots().last_recorded.reset();
    }

    std::filesystem::path shots() const { return home.root() / "shots"; }

    // The file is written on a worker, whose end comes back through the main
    // loop and releases the guard.
    bool wait_for_saved_files(std::size_t count) {
        return testing::run_main_loop_until(
            [&] { return !capture_session_mode() && files_in(shots()).size() == count; }, 60s);
    }

    FakeHotkeys install_hotkeys() {
        auto [sender, receiver] = make_channel<HotkeyEvent>();
        ShortcutThreadHandle handle;
        handle.events = std::move(receiver);
        FakeHotkeys fake{std::move(sender), handle.status};
        state.hotkeys = make_hotkey_service(ShortcutBackend::Portal);
        state.hotkeys->portal = std::move(handle);
        return fake;
    }
    FakeTray* install_tray(std::deque<TrayMessage> messages) {
        state.tray = make_tray_controller(shared_settings());
        auto fake = std::make_unique<FakeTray>(std::move(messages));
        FakeTray* raw = fake.get();
        state.tray->tray = std::move(fake);
        return raw;
    }

    testing::TempHome home;
    testing::TestBus bus;
    testing::TestDisplay display{640, 480};
    GObjectPtr<GtkApplication> application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new("dev.tormel.vindara.test", G_APPLICATION_NON_UNIQUE));
    AppState state;
};

TEST_F(PollTick, QueuedCapturesAreSavedOldestFirstAndTheLastIsKept) {
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    capture_queue(state)->push(image_outcome(solid_image(255, 0, 0)));
    capture_queue(state)->push(image_outcome(solid_image(0, 0, 255)));
    FakeTray* tray = install_tray({});

    poll_app_events(state);
    ASSERT_TRUE(wait_for_saved_files(2));

    auto files = files_in(shots());
    ASSERT_EQ(files.size(), 2u);
    std::vector<RgbaImage> saved;
    for (const auto& file : files) saved.push_back(*decode_png(read_bytes(file)));
    EXPECT_THAT(saved,
                ::testing::UnorderedElementsAre(solid_image(255, 0, 0), solid_image(0, 0, 255)));
    // The newer capture was handled last: it is the one kept for copy last.
    auto last = last_capture();
    ASSERT_TRUE(last);
    EXPECT_EQ(decode_png(last->png), solid_image(0, 0, 255));
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    EXPECT_TRUE(tray->last_has_capture);
    EXPECT_THAT(read_text(home.state_home() / "vindara" / "analytics.json"),
                HasSubstr(R"("name":"capture_completed","ts":)"));
}

// No tick runs here: only the waker can bring the capture to completion.
TEST_F(PollTick, ACaptureFinishedOnAnotherThreadWakesThePollAtOnce) {
    auto waker = std::make_shared<PollWaker>(state);
    state.wake_poll = [waker] { waker->wake(); };
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    auto queue = capture_queue(state);
    auto worker = spawn_thread("vindara-capture",
                               [queue] { queue->push(image_outcome(solid_image(0, 255, 0))); });
    ASSERT_TRUE(worker.has_value());
    worker->join();

    ASSERT_TRUE(testing::run_main_loop_until([] { return !capture_session_mode(); }, 10s));
    EXPECT_EQ(files_in(shots()).size(), 1u);
    waker->detach();
}

// A region's overlay runs a nested main loop inside a poll, where the other
// source (tick or waker) may fire: that poll must leave everything to the
// next one rather than complete a capture in the middle of the first.
class PollingTray final : public TrayHandle {
  public:
    explicit PollingTray(std::function<void()> during) : during_(std::move(during)) {}
    std::optional<TrayMessage> try_receive() override {
        if (auto during = std::exchange(during_, nullptr)) during();
        return std::nullopt;
    }
    void update_menu(bool, bool) override {}

  private:
    std::function<void()> during_;
};

TEST_F(PollTick, APollStartedWhileAnotherRunsLeavesItsWorkToTheNext) {
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    std::size_t saved_inside = 0;
    state.tray = make_tray_controller(shared_settings());
    state.tray->tray = std::make_unique<PollingTray>([&] {
        capture_queue(state)->push(image_outcome(solid_image(0, 0, 255)));
        poll_app_events(state);
        saved_inside = files_in(shots()).size();
    });

    poll_app_events(state);
    EXPECT_EQ(saved_inside, 0u);
    EXPECT_EQ(capture_session_mode(), CaptureMode::Screen);

    poll_app_events(state);
    EXPECT_TRUE(wait_for_saved_files(1));
}

TEST_F(PollTick, JpegFormatAndUnwritableFolder) {
    settings_set_string(shared_settings(), "saveFormat", "jpeg");
    ASSERT_TRUE(begin_capture_session(CaptureMode::Window));
    capture_queue(state)->push(image_outcome(solid_image(10, 200, 30)));
    poll_app_events(state);
    ASSERT_TRUE(wait_for_saved_files(1));
    auto files = files_in(shots());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".jpg");

    // A folder below a regular file cannot be made: the capture is still kept
    // and the editor still opens.
    std::ofstream(home.root() / "plain") << "x";
    settings_set_string(shared_settings(), "saveDirectoryPath",
                        (home.root() / "plain" / "in").string());
    ASSERT_TRUE(begin_capture_session(CaptureMode::Window));
    capture_queue(state)->push(image_outcome(solid_image(1, 2, 3)));
    ::testing::internal::CaptureStderr();
    poll_app_events(state);
    // The user is told, not just the error stream; the failure comes back
    // from the worker through the main loop.
    const auto shown = [] {
        for (const std::string& text : visible_label_texts())
            if (text.find("Not a directory") != std::string::npos) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!shown() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Vindara: could not save the capture: "));
    EXPECT_THAT(err, HasSubstr("Not a directory"));
    EXPECT_THAT(visible_label_texts(), Contains(HasSubstr("Not a directory")));
    EXPECT_TRUE(state.editor != nullptr);
    EXPECT_EQ(decode_png(last_capture()->png), solid_image(1, 2, 3));
    EXPECT_EQ(capture_session_mode(), std::nullopt);
}

// Noise does not compress: its PNG is written in several pieces.
RgbaImage noise_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image(width, height);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
    return image;
}

// A disk that holds the write: the first piece of the save waits for the test.
struct HeldWrite {
    static HeldWrite& the() {
        static HeldWrite held;
        return held;
    }
    static void hook(std::size_t, std::size_t) {
        HeldWrite& held = the();
        std::unique_lock lock(held.mutex);
        if (held.writer) return;
        held.writer = std::this_thread::get_id();
        held.changed.notify_all();
        // Bounded, so that a save made on the main thread ends the test in a
        // failure rather than a hang.
        held.changed.wait_for(lock, 20s, [&] { return held.released; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> writer;
    bool released = false;
};

// The file is written and flushed on a worker: while the disk holds the
// write, the editor is open, the capture is kept for copy last and the guard
// is free for the next capture.
TEST_F(PollTick, TheFileIsWrittenOnAWorkerWhileTheEditorOpens) {
    HeldWrite& held = HeldWrite::the();
    set_capture_write_hook(&HeldWrite::hook);
    const RgbaImage image = noise_image(1024, 768);
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    capture_queue(state)->push(image_outcome(image));
    poll_app_events(state);
    {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, 60s, [&] { return held.writer.has_value(); }));
        EXPECT_NE(*held.writer, std::this_thread::get_id());
        EXPECT_FALSE(held.released);
    }
    EXPECT_NE(state.editor, nullptr);
    ASSERT_NE(last_capture(), nullptr);
    EXPECT_EQ(decode_png(last_capture()->png), image);
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    EXPECT_TRUE(files_in(shots()).empty());
    {
        std::lock_guard lock(held.mutex);
        held.released = true;
    }
    held.changed.notify_all();
    EXPECT_TRUE(wait_for_saved_files(1));
    set_capture_write_hook(nullptr);
    EXPECT_EQ(decode_png(read_bytes(files_in(shots()).at(0))), image);
}

TEST_F(PollTick, CancelledSelectionIsRecordedWithoutAnAlert) {
    // Whether the guard was still held when the event's file was first
    // touched, seen from another thread as the file is written.
    const std::filesystem::path folder = home.state_home() / "vindara";
    std::filesystem::create_directories(folder);
    UniqueFd watch(inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(inotify_add_watch(watch.get(), folder.c_str(),
                                IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO),
              0);
    ASSERT_TRUE(begin_capture_session(CaptureMode::Region));
    std::optional<std::optional<CaptureMode>> held_while_written;
    std::thread watcher([&] {
        alignas(inotify_event) char events[4096];
        if (read(watch.get(), events, sizeof events) > 0)
            held_while_written = capture_session_mode();
    });

    capture_queue(state)->push(CaptureOutcome(CaptureFailure::SelectionCancelled));
    ::testing::internal::CaptureStderr();
    poll_app_events(state);
    watcher.join();
    ASSERT_TRUE(held_while_written.has_value());
    EXPECT_EQ(*held_while_written, std::nullopt)
        << "the guard was released only after the event was written";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(visible_windows(), 0);
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    EXPECT_THAT(read_text(home.state_home() / "vindara" / "analytics.json"),
                HasSubstr(R"("name":"capture_abandoned","ts":)"));
    EXPECT_THAT(read_text(home.state_home() / "vindara" / "analytics.json"),
                HasSubstr(R"("properties":{"mode":"region"}})"));
}

TEST_F(PollTick, FailureReleasesTheGuardThenAlerts) {
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    capture_queue(state)->push(CaptureOutcome(CaptureFailure::Unsupported));
    ::testing::internal::CaptureStderr();
    poll_app_events(state);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("Vindara: capture failed \u2014 Unsupported\n"));
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    EXPECT_EQ(visible_windows(), 1);
}

TEST_F(PollTick, WorkerThatCannotStartStillEndsTheCapture) {
    // A region too: its frame is taken on the worker like every other.
    for (MenuAction action : {MenuAction::CaptureScreen, MenuAction::CaptureRegion}) {
        const int shown_before = visible_windows();
        refuse_thread_starts_for_testing(true);
        dispatch_app_action(state, action);
        refuse_thread_starts_for_testing(false);
        EXPECT_EQ(capture_session_mode(), capture_mode_of(action));

        ::testing::internal::CaptureStderr();
        poll_app_events(state);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::StartsWith("Vindara: capture failed \u2014 Unsupported\n"));
        EXPECT_EQ(capture_session_mode(), std::nullopt);
        EXPECT_EQ(visible_windows(), shown_before + 1);
    }
    // The guard is free for the next capture.
    EXPECT_TRUE(begin_capture_session(CaptureMode::Screen));
}

TEST_F(PollTick, ShortcutStatusIsReportedOncePerChange) {
    FakeHotkeys hotkeys = install_hotkeys();
    FakeTray* tray = install_tray({});
    std::string err;
    for (ShortcutBindingState status :
         {ShortcutBindingState::Pending, ShortcutBindingState::Unavailable,
          ShortcutBindingState::Unavailable, ShortcutBindingState::Bound}) {
        hotkeys.status->store(status);
        ::testing::internal::CaptureStderr();
        poll_app_events(state);
        err += ::testing::internal::GetCapturedStderr();
        if (status == ShortcutBindingState::Unavailable) {
            EXPECT_TRUE(state.tray->shortcuts_need_setup);
        }
    }
    EXPECT_EQ(err,
              "Vindara: this session cannot grant global shortcuts; set them up in the system "
              "shortcut settings\n"
              "Vindara: global shortcuts are active\n");
    EXPECT_FALSE(state.tray->shortcuts_need_setup);
    EXPECT_EQ(tray->updates, 2);  // set-up item shown, then hidden
}

TEST_F(PollTick, RecorderTakesAHotkeyBeforeAnyCapture) {
    FakeHotkeys hotkeys = install_hotkeys();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recorded;
    begin_recording(
        [&](std::uint32_t key, std::uint32_t modifiers) { recorded.emplace_back(key, modifiers); },
        [] {});
    hotkeys.press({57, 5, HotkeyAction::Region});
    hotkeys.press({115, 5, HotkeyAction::Screen});
    poll_app_events(state);
    EXPECT_EQ(recorded.size(), 2u);
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    EXPECT_TRUE(files_in(shots()).empty());
    EXPECT_FALSE(std::filesystem::exists(home.state_home() / "vindara" / "analytics.json"));
}

TEST_F(PollTick, PressesMadeWhileACaptureRanAreDroppedNotReplayed) {
    FakeHotkeys hotkeys = install_hotkeys();
    // A region selection holds the guard in its own loop, so no tick runs
    // while these arrive; the next tick sees them after the guard is free.
    ASSERT_TRUE(begin_capture_session(CaptureMode::Region));
    hotkeys.press({115, 5, HotkeyAction::Screen});
    hotkeys.press({119, 5, HotkeyAction::Window});
    end_capture_session();
    poll_app_events(state);
    EXPECT_EQ(capture_session_mode(), std::nullopt);

    // A press after the capture ended is a new request.
    refuse_thread_starts_for_testing(true);
    hotkeys.press({115, 5, HotkeyAction::Screen});
    poll_app_events(state);
    refuse_thread_starts_for_testing(false);
    EXPECT_EQ(capture_session_mode(), CaptureMode::Screen);
}

TEST_F(PollTick, ActionAfterQuitInTheSameTickStillRuns) {
    install_tray({TrayQuit{}, TrayAction{MenuAction::Settings}});
    poll_app_events(state);
    ASSERT_TRUE(testing::run_main_loop_until([&] { return state.settings_window.has_value(); }));
    EXPECT_TRUE(settings_window_visible(*state.settings_window));
    EXPECT_EQ(current_settings_page(*state.settings_window), "general");
}

TEST_F(PollTick, UnrelatedSaveRefreshesTheTrayButKeepsTheShortcuts) {
    FakeHotkeys hotkeys = install_hotkeys();
    FakeTray* tray = install_tray({});
    settings_set_string(shared_settings(), "saveFormat", "jpeg");
    poll_app_events(state);
    EXPECT_EQ(tray->updates, 1);
    ASSERT_TRUE(state.hotkeys->portal.has_value());
    EXPECT_EQ(state.hotkeys->portal->status, hotkeys.status);

    poll_app_events(state);  // nothing saved since: nothing refreshed
    EXPECT_EQ(tray->updates, 1);

    settings_set_string(shared_settings(), "captureKeyCode", "58");
    ::testing::internal::CaptureStderr();
    poll_app_events(state);
    EXPECT_TRUE(state.hotkeys->portal.has_value()) << "kept until the back-end is known";
    EXPECT_TRUE(testing::run_main_loop_until([&] { return !shortcut_rebuild_pending(state); }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tray->updates, 2);
    // Rebuilt for this X11 session: the scripted back-end is gone.
    EXPECT_FALSE(state.hotkeys->portal.has_value());
}

TEST_F(PollTick, CaptureKeyThatReadsAsZeroIsReportedLikeAMissingModifier) {
    // Hand-edited values: too large for a number, below zero, not a number.
    for (const char* value : {"1e20", "-5", "true"}) {
        settings_set_string(shared_settings(), "captureScreenKeyCode", value);
        ::testing::internal::CaptureStderr();
        poll_app_events(state);
        EXPECT_TRUE(testing::run_main_loop_until([&] { return !shortcut_rebuild_pending(state); }));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    HasSubstr("Vindara: no capture key is set for Screen \u2014 change it in "
                              "Settings\n"))
            << value;
        // Back to a working key, so the next value is a change again.
        settings_set_string(shared_settings(), "captureScreenKeyCode", "115");
        ::testing::internal::CaptureStderr();
        poll_app_events(state);
        EXPECT_TRUE(testing::run_main_loop_until([&] { return !shortcut_rebuild_pending(state); }));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("no capture key")))
            << value;
    }
}

TEST_F(PollTick, CopyLastPutsThePngOnTheClipboard) {
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    capture_queue(state)->push(image_outcome(solid_image(40, 80, 120)));
    poll_app_events(state);
    ASSERT_TRUE(wait_for_saved_files(1));

    dispatch_app_action(state, MenuAction::CopyLast);
    auto png = testing::read_clipboard("image/png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(decode_png(png->bytes), solid_image(40, 80, 120));
    // The kept bytes themselves, not a decoded and encoded again copy.
    ASSERT_NE(last_capture(), nullptr);
    EXPECT_EQ(png->bytes, last_capture()->png);
    EXPECT_EQ(testing::clipboard_mime_types(),
              (std::vector<std::string>{"image/png", "image/tiff"}));
}

TEST_F(PollTick, CopyLastOfACaptureThatCouldNotBeEncodedAlerts) {
    store_last_capture(std::make_shared<const LastCapture>());
    dispatch_app_action(state, MenuAction::CopyLast);
    EXPECT_EQ(visible_windows(), 1);
}

int settings_windows() {
    int count = 0;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWidget>::adopt(
            static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_has_css_class(window.get(), "vindara-settings")) ++count;
    }
    return count;
}

GtkDropDown* first_drop_down(GtkWidget* widget) {
    if (GTK_IS_DROP_DOWN(widget)) return GTK_DROP_DOWN(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkDropDown* found = first_drop_down(child)) return found;
    return nullptr;
}

TEST_F(PollTick, ALanguageChangeRebuildsTheSettingsWindowOnItsPageWithinOneTick) {
    open_settings_window(state, "general");
    ASSERT_TRUE(testing::run_main_loop_until([&] { return state.settings_window.has_value(); }));
    GtkDropDown* language = first_drop_down(state.settings_window->general_page);
    ASSERT_NE(language, nullptr);
    select_settings_page(*state.settings_window, "shortcuts");
    // The user picks "Srpski (Cyrillic)".
    gtk_drop_down_set_selected(language, 7);
    EXPECT_EQ(settings_get_string(shared_settings(), "appLanguage"), "sr-Cyrl");
    poll_app_events(state);
    ASSERT_TRUE(state.settings_window.has_value());
    EXPECT_TRUE(settings_window_visible(*state.settings_window));
    EXPECT_EQ(current_settings_page(*state.settings_window), "shortcuts");
    EXPECT_STREQ(gtk_window_get_title(state.settings_window->window.get()),
                 "\u041f\u043e\u0434\u0435\u0448\u0430\u0432\u0430\u045a\u0430\u2026");
    EXPECT_EQ(settings_windows(), 1) << "the old window is gone";

    // A hidden window is dropped; the next open builds one in the language.
    gtk_window_close(state.settings_window->window.get());
    run_main_loop_for(50ms);
    settings_set_string(shared_settings(), "appLanguage", "de");
    poll_app_events(state);
    EXPECT_FALSE(state.settings_window.has_value());
    EXPECT_EQ(settings_windows(), 0);
    open_settings_window(state, "legal");
    ASSERT_TRUE(testing::run_main_loop_until([&] { return state.settings_window.has_value(); }));
    EXPECT_STREQ(gtk_window_get_title(state.settings_window->window.get()), "Einstellungen\u2026");
    EXPECT_EQ(current_settings_page(*state.settings_window), "legal");
}

TEST_F(PollTick, DispatcherPagesAndShortcutSettings) {
    std::vector<std::string> opened;
    state.link_opener = [&](const std::string& url) { opened.push_back(url); };
    for (MenuAction page : {MenuAction::Help, MenuAction::Feedback, MenuAction::Privacy,
                            MenuAction::Terms, MenuAction::Eula})
        dispatch_app_action(state, page);
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "https://vindara.app/support", "https://vindara.app/feedback",
                          "https://vindara.app/privacy", "https://vindara.app/terms",
                          "https://vindara.app/eula"}));

    dispatch_app_action(state, MenuAction::ConfigureShortcuts);
    // The page opens once the session's back-end is known, on the main loop.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return state.settings_window.has_value(); }));
    EXPECT_TRUE(settings_window_visible(*state.settings_window));
    EXPECT_EQ(current_settings_page(*state.settings_window), "shortcuts");
    // The same window again, on the page asked for.
    dispatch_app_action(state, MenuAction::Settings);
    EXPECT_EQ(current_settings_page(*state.settings_window), "general");
    run_main_loop_for(10ms);
}

// KWin refuses a program that has no desktop entry for its screenshot
// interface: the capture ends in the usual alert, and nothing is left open.
TEST_F(PollTick, TrayDisplayCaptureWaitsForTheGuardLikeEveryOtherCapture) {
    const auto events = home.state_home() / "vindara" / "analytics.json";
    // A region selection holds the guard: the tray's one-display capture
    // starts nothing, and the selection keeps the guard.
    ASSERT_TRUE(begin_capture_session(CaptureMode::Region));
    install_tray({TrayCaptureDisplay{1}});
    refuse_thread_starts_for_testing(true);
    ::testing::internal::CaptureStderr();
    poll_app_events(state);
    poll_app_events(state);
    refuse_thread_starts_for_testing(false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(capture_session_mode(), CaptureMode::Region);
    EXPECT_EQ(visible_windows(), 0);
    EXPECT_THAT(read_text(events), Not(HasSubstr(R"("name":"capture_started")")));
    end_capture_session();

    // With the guard free the same request takes it for the display.
    install_tray({TrayCaptureDisplay{1}});
    refuse_thread_starts_for_testing(true);
    poll_app_events(state);
    refuse_thread_starts_for_testing(false);
    EXPECT_EQ(capture_session_mode(), CaptureMode::Display);
    EXPECT_THAT(read_text(events), HasSubstr(R"("name":"capture_started")"));
}

TEST_F(PollTick, TrayQuitEndsTheApplication) {
    // The agent's application runs held, as it does resident; the tray's
    // Quit arrives at the first tick.
    struct Run {
        AppState* state;
        GApplication* application;
        bool ticked = false;
        bool gave_up = false;
    } run{&state, G_APPLICATION(application.get())};
    install_tray({TrayQuit{}});
    SignalConnection on_activate = connect_signal(
        application.get(), "activate",
        +[](GApplication* app, gpointer data) {
            auto* run = static_cast<Run*>(data);
            g_application_hold(app);
            poll_app_events(*run->state);
            run->ticked = true;
        },
        &run);
    // Only so that a failure ends the test instead of hanging it.
    const guint guard = g_timeout_add_seconds(
        60,
        +[](gpointer data) {
            auto* run = static_cast<Run*>(data);
            run->gave_up = true;
            g_application_quit(run->application);
            return G_SOURCE_REMOVE;
        },
        &run);
    EXPECT_EQ(g_application_run(run.application, 0, nullptr), 0);
    if (!run.gave_up) g_source_remove(guard);
    EXPECT_TRUE(run.ticked);
    EXPECT_FALSE(run.gave_up) << "the application was still running a minute after Quit";
}

// A session the guard's permission question turns down: the capture never
// starts, and nothing tells the user so (no event, no alert, no worker).
TEST_F(PollTick, ACaptureThePermissionCheckRefusesIsRefusedSilently) {
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-test");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    const auto events = home.state_home() / "vindara" / "analytics.json";
    FakeTray* tray = install_tray({TrayCaptureDisplay{0}});
    ::testing::internal::CaptureStderr();
    for (MenuAction action : {MenuAction::CaptureScreen, MenuAction::CaptureRegion,
                              MenuAction::CaptureWindow, MenuAction::CaptureDisplay}) {
        dispatch_app_action(state, action);
        EXPECT_EQ(capture_session_mode(), std::nullopt) << int(action);
    }
    // The tray's one-display capture goes through the same guard.
    poll_app_events(state);
    EXPECT_TRUE(tray->drained());
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    EXPECT_TRUE(testing::wait_for_threads_to_end({"vindara-capture"}, 60s));
    poll_app_events(state);
    run_main_loop_for(0ms);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(visible_windows(), 0);
    EXPECT_TRUE(capture_queue(state)->take_all().empty());
    EXPECT_THAT(read_text(events), Not(HasSubstr("capture_started")));
}

TEST_F(PollTick, CaptureRefusedByKwinEndsInTheAlert) {
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-test");
    testing::FakeKwin kwin(bus);
    // The KWin question, on any connection.
    testing::BusMonitor monitor(
        bus, {"type='method_call',interface='org.freedesktop.DBus',member='NameHasOwner',"
              "arg0='org.kde.KWin'"});
    const testing::DescriptorSnapshot before;

    // A region's grab fails on the worker as the screen's does, before any
    // overlay.
    for (MenuAction action : {MenuAction::CaptureScreen, MenuAction::CaptureRegion}) {
        const std::size_t calls_before = kwin.calls().size();
        const std::size_t questions_before = monitor.calls("NameHasOwner").size();
        const int shown_before = visible_windows();
        ::testing::internal::CaptureStderr();
        dispatch_app_action(state, action);
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (capture_session_mode().has_value() && std::chrono::steady_clock::now() < until) {
            poll_app_events(state);
            run_main_loop_for(10ms);
        }
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    HasSubstr("Vindara: capture failed \u2014 Unsupported\n"));
        EXPECT_EQ(capture_session_mode(), std::nullopt);
        ASSERT_EQ(kwin.calls().size(), calls_before + 1);
        EXPECT_EQ(kwin.calls().back().method, "CaptureWorkspace");
        EXPECT_FALSE(kwin.calls().back().authorised);
        EXPECT_EQ(visible_windows(), shown_before + 1) << "the alert alone";
        // The guard's permission question asks nothing on the bus: the
        // route's question is the capture's only one.
        EXPECT_TRUE(testing::run_main_loop_until(
            [&] { return monitor.calls("NameHasOwner").size() >= questions_before + 1; }, 60s));
        EXPECT_EQ(monitor.calls("NameHasOwner").size(), questions_before + 1);
    }
    // The worker and GIO close their descriptors on their own threads, the
    // last of them after the worker is gone: wait for the count to come back.
    EXPECT_TRUE(testing::wait_for_threads_to_end({"vindara-capture"}, 60s));
    EXPECT_THAT(before.left_open(60s), IsEmpty());
}

// A screenshot service's answer held until the test lets it go.
struct HeldAnswer {
    // In the service, while it handles the call.
    void hold() {
        std::unique_lock lock(mutex);
        called = true;
        changed.notify_all();
        // Bounded, so that a main thread stuck in the call ends the test in a
        // failure rather than a hang.
        gave_up = !changed.wait_for(lock, 20s, [&] { return released; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool was_called() {
        std::lock_guard lock(mutex);
        return called;
    }
    bool gave_up_waiting() {
        std::lock_guard lock(mutex);
        return gave_up;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool called = false;
    bool released = false;
    bool gave_up = false;
};

// KWin's raw premultiplied ARGB32 pixels (opaque) and the image they stand for.
struct KwinFrame {
    std::vector<std::uint8_t> bytes;
    RgbaImage image;
};

KwinFrame patterned_kwin_frame(std::uint32_t width, std::uint32_t height) {
    KwinFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4),
                    RgbaImage(width, height)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* raw = frame.bytes.data() + (std::size_t{y} * width + x) * 4;
            std::uint8_t* out = frame.image.pixel(x, y);
            out[0] = raw[2] = static_cast<std::uint8_t>(x);
            out[1] = raw[1] = static_cast<std::uint8_t>(y);
            out[2] = raw[0] = static_cast<std::uint8_t>((x >> 8) << 4 | y >> 8);
            out[3] = raw[3] = 255;
        }
    return frame;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

bool any_window_mapped() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWidget>::adopt(
            static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_get_mapped(window.get())) return true;
    }
    return false;
}

// While KWin holds its screenshot, the agent goes on: its ticks run, the tray
// and the shortcuts are served, and a second capture is refused, not saved up
// for later. Once KWin answers, the overlay shows over its frame and the
// selection ends in the inline editor as ever.
TEST_F(PollTick, ARegionWhoseScreenshotIsHeldLeavesTheAgentResponsive) {
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-test");
    testing::write_desktop_entry(home.data_home(), "vindara-tests",
                                 testing::this_program_exec_line());
    testing::FakeKwin kwin(bus);
    const KwinFrame frame = patterned_kwin_frame(640, 480);
    auto held = std::make_shared<HeldAnswer>();
    kwin.set_answer("CaptureWorkspace",
                    {.results = testing::FakeKwin::raw_results(640, 480, 640 * 4, 6),
                     .bytes = frame.bytes,
                     .write = testing::FakeKwinAnswer::Write::AfterReply,
                     .during_call = [held] { held->hold(); }});
    const auto events = home.state_home() / "vindara" / "analytics.json";
    const std::string started = R"("name":"capture_started")";

    // The agent's two ways into the poll: its tick and the waker.
    auto waker = std::make_shared<PollWaker>(state);
    state.wake_poll = [waker] { waker->wake(); };
    SourceHandle tick = add_timeout(120, [this] {
        poll_app_events(state);
        return true;
    });
    FakeHotkeys hotkeys = install_hotkeys();
    SourceHandle drag =
        testing::drag_when_overlay_shows(display, any_window_mapped, {100, 100}, {300, 250});

    dispatch_app_action(state, MenuAction::CaptureRegion);
    ASSERT_TRUE(testing::run_main_loop_until([&] { return held->was_called(); }, 60s));

    // KWin holds the answer. A shortcut press and a tray request come in.
    hotkeys.press({57, 5, HotkeyAction::Region});
    FakeTray* tray = install_tray({TrayAction{MenuAction::CaptureScreen}});
    ASSERT_TRUE(testing::run_main_loop_until([&] { return tray->drained(); }, 60s))
        << "the main loop stood still while KWin held its answer";
    EXPECT_EQ(capture_session_mode(), CaptureMode::Region);
    EXPECT_EQ(kwin.calls().size(), 1u);
    EXPECT_EQ(occurrences(read_text(events), started), 1u);
    EXPECT_FALSE(any_window_mapped()) << "nothing shows before the frame is there";

    held->release();
    ASSERT_TRUE(
        testing::run_main_loop_until([&] { return state.editor && !capture_session_mode(); }, 60s));
    EXPECT_FALSE(held->gave_up_waiting());
    ASSERT_TRUE(state.editor->inline_bounds()) << "built in the overlay's window";
    EXPECT_TRUE(state.editor->frame()) << "with the uncropped frame around it";
    ASSERT_TRUE(wait_for_saved_files(1));
    EXPECT_EQ(decode_png(read_bytes(files_in(shots()).at(0))),
              testing::image_block(frame.image, 100, 100, 200, 150));

    // Nothing asked for while the guard was held comes back afterwards.
    poll_app_events(state);
    EXPECT_EQ(kwin.calls().size(), 1u);
    EXPECT_EQ(occurrences(read_text(events), started), 1u);
    EXPECT_EQ(capture_session_mode(), std::nullopt);
    tick.reset();
    waker->detach();
}

}  // namespace
}  // namespace vindara
