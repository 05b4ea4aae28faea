// The agent as the residency benchmark runs it: the same start-up and the same
// run as the vindara executable, with an observer on the first activation.
// The agent itself has no way to be handed a capture from outside, so this
// program plays the capture worker: it pushes finished captures into the
// capture queue, and the agent's own poll tick completes them.
//
//   residency_agent activation
//       prints "activation-done MICROSECONDS" (wall clock, since the epoch)
//       as soon as the first activation has set the agent up, then quits;
//       before it "main-entered" and "prepared", the same clock on entering
//       main and after the process start-up steps.
//   residency_agent captures COUNT WIDTH HEIGHT IDLE_MS
//       idles IDLE_MS, prints its "idle" figures, completes COUNT captures of
//       WIDTH x HEIGHT one after the other, closes the editor as the user
//       would, lets the tick tidy up and prints its "after" figures. With
//       COUNT over 1, the same is done once after the first capture too, and
//       its "first" figures printed, before the others follow.
//   residency_agent shares SECONDS [capture]
//       opens the shares window as the tray menu does and scrolls its list to
//       the end every 100 ms for SECONDS, then prints "shares max_stall_ms=N
//       cards=N peak_rss_kib=N" (the longest the main loop went without a
//       turn, the cards the window holds at the end, the most memory the
//       process ever held) and its figures. With "capture", a 1280x800 capture is completed while
//       the window works on its thumbnails, and "capture_ms=N" printed.
//   residency_agent keep-share HISTORY
//       records a share into HISTORY as a finished upload does and quits
//       once the upload's result is handled.
//   residency_agent save-loop HISTORY
//       reads HISTORY and saves it again and again until it is killed.
//   residency_agent make-history COUNT SIDE HISTORY
//       writes a history of COUNT shares whose thumbnails are all one picture
//       of SIDE x SIDE pixels (a hand-edited file may hold any size).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/application.h"
#include "app/capture_session.h"
#include "app/dispatcher.h"
#include "app/process_setup.h"
#include "capture/capture_types.h"
#include "sharing/share_history.h"
#include "sharing/share_upload_flow.h"
#include "utilities/glib_ptr.h"
#include "utilities/png_encoding.h"
#include "utilities/thread.h"

namespace {

using namespace vindara;

// Long enough for the tick after the last completion to dispose of the
// editor and trim the heap, a few times over.
constexpr guint kSettleMs = 600;
constexpr auto kSettleLimit = std::chrono::seconds(15);
constexpr guint kWatchMs = 10;

struct Figures {
    long pss_kib = -1;
    long rss_kib = -1;
    long anon_kib = -1;  // the anonymous part of PSS: heap, stacks
    int threads = 0;
    int fds = 0;
    std::string thread_names;
};

Figures read_figures() {
    Figures figures;
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:")) figures.pss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
        if (line.starts_with("Rss:")) figures.rss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
        if (line.starts_with("Pss_Anon:"))
            figures.anon_kib = std::strtol(line.c_str() + 9, nullptr, 10);
    }
    std::error_code ignored;
    // The listing's own descriptor is counted too, the same in every figure.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        (void)fd;
        ++figures.fds;
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (figures.threads++ > 0) figures.thread_names += ',';
        figures.thread_names += name;
    }
    return figures;
}

void print_figures(const char* label, const Figures& figures) {
    std::printf("%s pss_kib=%ld rss_kib=%ld anon_kib=%ld threads=%d fds=%d names=%s\n", label,
                figures.pss_kib, figures.rss_kib, figures.anon_kib, figures.threads, figures.fds,
                figures.thread_names.c_str());
    std::fflush(stdout);
}

// Something like a desktop: a shaded background, a few windows, and rows of
// fine detail standing in for text, shifted a little from one capture to the
// next so no two are alike.
RgbaImage desktop_like_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    RgbaImage image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            bool in_window = ((x + seed * 37) / (width / 3 + 1)) % 2 == 0 && y > height / 8 &&
                             y < height - height / 8;
            std::uint8_t shade = static_cast<std::uint8_t>(40 + (y * 80) / height);
            if (in_window) {
                bool glyph = (y / 18) % 2 == 0 && ((x * 7 + y * 3 + seed) % 11) < 4;
                shade = glyph ? 30 : 245;
            }
            p[0] = shade;
            p[1] = static_cast<std::uint8_t>(shade + (in_window ? 0 : 20));
            p[2] = static_cast<std::uint8_t>(shade + (in_window ? 0 : 60));
            p[3] = 255;
        }
    }
    return image;
}

class CaptureDriver {
  public:
    CaptureDriver(AppState& state, int count, std::uint32_t width, std::uint32_t height)
        : state_(state), count_(count), width_(width), height_(height) {}

    void start(guint idle_ms) {
        step_ = add_timeout(idle_ms, [this] {
            print_figures("idle", read_figures());
            begin_next();
            return false;
        });
    }

  private:
    void begin_next() {
        if (!begin_capture_session(CaptureMode::Display))
            return fail("the capture guard refused a capture");
        auto queue = capture_queue(state_);
        std::uint32_t width = width_, height = height_, seed = static_cast<std::uint32_t>(done_);
        auto started = spawn_detached_thread("vindara-capture", [queue, width, height, seed] {
            CapturedImage captured;
            captured.logical_rect = {0, 0, static_cast<double>(width), static_cast<double>(height)};
            captured.image = desktop_like_image(width, height, seed);
            queue->push(CaptureOutcome(std::move(captured)));
        });
        if (!started) return fail("no capture thread");
        step_ = add_timeout(kWatchMs, [this] { return watch(); });
    }

    // The completion releases the guard as its last step.
    bool watch() {
        if (capture_session_mode()) return true;
        ++done_;
        if (done_ == 1 && count_ > 1) {
            // The first capture maps the editor's code and data for good:
            // the later ones are measured against the agent after it.
            settle([this] {
                print_figures("first", read_figures());
                begin_next();
            });
            return false;
        }
        if (done_ < count_) {
            begin_next();
            return false;
        }
        settle([this] {
            Figures after = read_figures();
            auto last = last_capture();
            std::printf("captures=%d last_png_kib=%zu\n", done_,
                        last ? last->png.size() / 1024 : 0);
            print_figures("after", after);
            quit_application_soon(state_.application);
        });
        return false;
    }

    // Closes the editor as the user would, then runs `then` once settled:
    // the tick has tidied up and the image threads, which end after 10 s
    // without work, are gone (or 15 s have passed).
    void settle(std::function<void()> then) {
        if (state_.editor && state_.editor->window()) gtk_window_close(state_.editor->window());
        settle_until_ = std::chrono::steady_clock::now() + kSettleLimit;
        step_ = add_timeout(kSettleMs, [this, then = std::move(then)] {
            if (image_threads_running() && std::chrono::steady_clock::now() < settle_until_)
                return true;
            then();
            return false;
        });
    }

    static bool image_threads_running() {
        return read_figures().thread_names.find("vindara-image") != std::string::npos;
    }

    void fail(const char* why) {
        std::fprintf(stderr, "residency_agent: %s\n", why);
        std::exit(1);
    }

    AppState& state_;
    int count_;
    std::uint32_t width_, height_;
    int done_ = 0;
    std::chrono::steady_clock::time_point settle_until_;
    SourceHandle step_;
};

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::size_t count_cards(GtkWidget* widget) {
    std::size_t count = gtk_widget_has_css_class(widget, "vindara-share-card") ? 1 : 0;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        count += count_cards(child);
    return count;
}

// Activation asks for the session's shortcut back-end without waiting and
// starts the keys once the answer is back: the agent is ready, and what is
// measured after it starts, only then.
SourceHandle g_ready_watch;
void when_ready(AppState& state, std::function<void()> then) {
    g_ready_watch = add_timeout(1, [&state, then = std::move(then)] {
        if (shortcut_rebuild_pending(state)) return true;
        then();
        return false;
    });
}

// Opens the shares window, keeps scrolling it and watches how long the main
// loop goes without a turn; optionally completes one capture meanwhile.
class SharesDriver {
  public:
    SharesDriver(AppState& state, int seconds, bool capture)
        : state_(state), seconds_(seconds), capture_(capture) {}

    void start() {
        last_turn_ = std::chrono::steady_clock::now();
        ends_ = last_turn_ + std::chrono::seconds(seconds_);
        turns_ = add_timeout(kTurnMs, [this] { return turn(); });
        dispatch_app_action(state_, MenuAction::Shares);
        scroll_ = add_timeout(100, [this] { return scroll(); });
        if (capture_) begin_capture();
    }

  private:
    static constexpr guint kTurnMs = 5;

    bool turn() {
        const auto now = std::chrono::steady_clock::now();
        max_stall_ = std::max(max_stall_, now - last_turn_);
        last_turn_ = now;
        if (now < ends_) return true;
        finish();
        return false;
    }

    bool scroll() {
        if (!state_.shares_window) return true;
        GtkAdjustment* list = state_.shares_window->state->scrolling;
        if (list) gtk_adjustment_set_value(list, gtk_adjustment_get_upper(list));
        return true;
    }

    void begin_capture() {
        if (!begin_capture_session(CaptureMode::Display)) return;
        capture_started_ = std::chrono::steady_clock::now();
        auto queue = capture_queue(state_);
        (void)spawn_detached_thread("vindara-capture", [queue] {
            CapturedImage captured;
            captured.logical_rect = {0, 0, 1280, 800};
            captured.image = desktop_like_image(1280, 800, 1);
            queue->push(CaptureOutcome(std::move(captured)));
        });
        capture_watch_ = add_timeout(1, [this] {
            if (capture_session_mode()) return true;
            capture_ms_ = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - capture_started_)
                              .count();
            return false;
        });
    }

    void finish() {
        // The stall is the time beyond the timer's own interval.
        const double stall =
            std::max(0.0, std::chrono::duration<double, std::milli>(max_stall_).count() - kTurnMs);
        const std::size_t cards =
            state_.shares_window ? count_cards(state_.shares_window->cards_box) : 0;
        std::printf("shares max_stall_ms=%.0f cards=%zu peak_rss_kib=%ld\n", stall, cards,
                    peak_rss_kib());
        if (capture_) std::printf("capture_ms=%.0f\n", capture_ms_);
        print_figures("after", read_figures());
        quit_application_soon(state_.application);
    }

    AppState& state_;
    int seconds_;
    bool capture_;
    std::chrono::steady_clock::time_point last_turn_, ends_, capture_started_;
    std::chrono::steady_clock::duration max_stall_{};
    double capture_ms_ = -1;
    SourceHandle turns_, scroll_, capture_watch_;
};

long long wall_clock_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int usage() {
    std::fputs(
        "usage: residency_agent activation\n"
        "       residency_agent captures COUNT WIDTH HEIGHT IDLE_MS\n"
        "       residency_agent shares SECONDS [capture]\n"
        "       residency_agent keep-share HISTORY\n"
        "       residency_agent save-loop HISTORY\n"
        "       residency_agent make-history COUNT SIDE HISTORY\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const long long entered = wall_clock_microseconds();
    prepare_agent_process();
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "activation" && argc == 2) {
        std::printf("main-entered %lld\nprepared %lld\n", entered, wall_clock_microseconds());
        return run_application(std::nullopt, [](AppState& state) {
            when_ready(state, [&state] {
                std::printf("activation-done %lld\n", wall_clock_microseconds());
                std::fflush(stdout);
                quit_application_soon(state.application);
            });
        });
    }
    if (mode == "captures" && argc == 6) {
        int count = std::atoi(argv[2]);
        auto width = static_cast<std::uint32_t>(std::atoi(argv[3]));
        auto height = static_cast<std::uint32_t>(std::atoi(argv[4]));
        auto idle_ms = static_cast<guint>(std::atoi(argv[5]));
        if (count < 1 || width < 1 || height < 1) return usage();
        std::unique_ptr<CaptureDriver> driver;
        int status = run_application(std::nullopt, [&](AppState& state) {
            driver = std::make_unique<CaptureDriver>(state, count, width, height);
            driver->start(idle_ms);
        });
        return status;
    }
    if (mode == "shares" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "capture"))) {
        const int seconds = std::atoi(argv[2]);
        if (seconds < 1) return usage();
        std::unique_ptr<SharesDriver> driver;
        return run_application(std::nullopt, [&](AppState& state) {
            driver = std::make_unique<SharesDriver>(state, seconds, argc == 4);
            when_ready(state, [&driver] { driver->start(); });
        });
    }
    if (mode == "keep-share" && argc == 3) {
        const std::filesystem::path history = argv[2];
        return run_application(std::nullopt, [history](AppState& state) {
            ShareRecord record{"drill-share",
                               "https://share.example/s/drill-share",
                               std::nullopt,
                               std::chrono::system_clock::now(),
                               std::chrono::system_clock::now() + std::chrono::hours(24),
                               ShareStatus::Uploaded};
            GtkApplication* application = state.application;
            finish_share_upload(record, history,
                                [application] { quit_application_soon(application); });
        });
    }
    if (mode == "make-history" && argc == 5) {
        const int count = std::atoi(argv[2]);
        const auto side = static_cast<std::uint32_t>(std::atoi(argv[3]));
        if (count < 1 || side < 1) return usage();
        const auto png = encode_png(desktop_like_image(side, side, 7));
        if (!png) return 1;
        ShareHistory history{argv[4], {}, false};
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < count; ++i)
            history.records.push_back(
                {"drill-" + std::to_string(i), "https://share.example/s/drill-" + std::to_string(i),
                 ShareThumbnail(*png), now, now + std::chrono::hours(24), ShareStatus::Uploaded});
        return share_history_save(history) ? 0 : 1;
    }
    if (mode == "save-loop" && argc == 3) {
        ShareHistory history = load_share_history(argv[2]);
        for (;;) (void)share_history_save(history);
    }
    return usage();
}
