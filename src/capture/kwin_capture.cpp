#include "capture/kwin_capture.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "capture/session_environment.h"
#include "utilities/install_paths.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, G_MAXINT));
}

// A private session-bus connection, closed and released with this holder.
// Made under a main context of its own, so nothing the connection schedules
// lands in the calling thread's context (often GTK's).
class BusConnection {
  public:
    BusConnection() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_.get());
        const std::string address = session_bus_address();
        GErrorHolder error;
        connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
    }
    ~BusConnection() {
        if (connection_) {
            // Closing waits for the socket to go, so its descriptor is gone
            // when the capture returns.
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
            connection_.reset();
        }
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context_.get());
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    GDBusConnection* get() const { return connection_.get(); }
    explicit operator bool() const { return static_cast<bool>(connection_); }

  private:
    GUniquePtr<GMainContext> context_;
    GObjectPtr<GDBusConnection> connection_;
};

// Drains the pipe on a thread of its own while the call is under way, so an
// image larger than the pipe's buffer never blocks KWin. Reading ends at end
// of file, at the deadline, or when stopped after a failed call; the thread
// is always joined, so no descriptor of the pipe outlives the capture.
class PipeReader {
  public:
    PipeReader(UniqueFd read_end, Clock::time_point deadline)
        : read_end_(std::move(read_end)),
          stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          deadline_(deadline) {}
    ~PipeReader() { stop(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool start() {
        if (!stop_) return false;
        auto thread = spawn_thread("vindara-kwin", [this] { run(); });
        if (!thread) return false;
        thread_ = std::move(*thread);
        return true;
    }

    // Waits for the end of the reading; the bytes when the writer closed the
    // pipe (or a read error ended it), none when the deadline came first.
    std::optional<std::vector<std::uint8_t>> finish() {
        if (thread_.joinable()) thread_.join();
        read_end_.reset();
        if (!complete_) return std::nullopt;
        return std::move(bytes_);
    }

    void stop() {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(stop_.get(), &one, sizeof one);
        thread_.join();
    }

  private:
    void run() {
        std::vector<std::uint8_t> chunk(1 << 16);
        while (true) {
            pollfd fds[2] = {{read_end_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            const int ready = poll(fds, 2, remaining_ms(deadline_));
            if (ready < 0) {
                if (errno == EINTR) continue;
                complete_ = true;
                return;
            }
            if (ready == 0 || (fds[1].revents & POLLIN)) return;
            const ssize_t got = read(read_end_.get(), chunk.data(), chunk.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                complete_ = true;  // what came before the error is the answer
                return;
            }
            if (got == 0) {
                complete_ = true;
                return;
            }
            bytes_.insert(bytes_.end(), chunk.data(), chunk.data() + got);
        }
    }

    UniqueFd read_end_;
    UniqueFd stop_;
    Clock::time_point deadline_;
    std::thread thread_;
    std::vector<std::uint8_t> bytes_;
    bool complete_ = false;
};

// Whether the call's error is KWin refusing this program.
bool is_not_authorised(const GErrorHolder& error) {
    if (!error || !g_dbus_error_is_remote_error(error.get())) return false;
    auto name = GCharPtr::adopt(g_dbus_error_get_remote_error(error.get()));
    return name.text() == kKwinNotAuthorisedError;
}

// The method call with the pipe's write end attached; the reply dictionary,
// or why there is none.
Result<GVariantPtr, KwinCaptureError> call_kwin_screenshot(GDBusConnection* connection,
                                                           const char* member, UniqueFd write_end,
                                                           int timeout_ms) {
    const GVariantPtr options = kwin_screenshot_options();
    auto fd_list = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
    GErrorHolder error;
    // The list keeps its own close-on-exec duplicate; ours goes when this
    // function returns, the list's when the sent message is released.
    const int index = g_unix_fd_list_append(fd_list.get(), write_end.get(), error.out());
    write_end.reset();
    if (index < 0) return Unexpected(KwinCaptureError::Failed);
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
        connection, kKwinBusName.data(), kKwinScreenshotPath.data(),
        kKwinScreenshotInterface.data(), member, g_variant_new("(@a{sv}h)", options.get(), index),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, fd_list.get(), nullptr,
        nullptr, error.out()));
    if (!reply) {
        if (!is_not_authorised(error)) return Unexpected(KwinCaptureError::Failed);
        // The user's alert cannot say why; this line can, and says what to do.
        std::fprintf(stderr, "Vindara: %s\n", kwin_refusal_cause().c_str());
        return Unexpected(KwinCaptureError::NotAuthorised);
    }
    return GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
}

Result<KwinScreenshot, KwinCaptureError> kwin_capture(const char* member,
                                                      std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    BusConnection connection;
    if (!connection) return Unexpected(KwinCaptureError::Failed);

    // Close-on-exec, so a program started meanwhile cannot keep the write end
    // open and leave the reader waiting for an end of file.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Unexpected(KwinCaptureError::Failed);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);

    PipeReader reader(std::move(read_end), deadline);
    if (!reader.start()) return Unexpected(KwinCaptureError::Failed);

    auto reply = call_kwin_screenshot(connection.get(), member, std::move(write_end),
                                      remaining_ms(deadline));
    if (!reply) {
        // KWin may never close its copy after refusing; do not wait for it.
        reader.stop();
        return Unexpected(reply.error());
    }
    auto bytes = reader.finish();
    if (!bytes) return Unexpected(KwinCaptureError::Failed);
    auto shot = read_kwin_screenshot_result(reply->get(), *bytes);
    if (!shot) return Unexpected(KwinCaptureError::Failed);
    return std::move(*shot);
}

class KwinBackend final : public CaptureBackend {
  public:
    std::string_view name() const override { return "kwin"; }
    CaptureOutcome capture_full_screen() override { return kwin_outcome(kwin_capture_workspace()); }
    std::optional<CaptureOutcome> capture_active_window() override {
        return kwin_outcome(kwin_capture_active_window());
    }
};

}  // namespace

std::string session_bus_address(const std::optional<std::string>& bus_address,
                                const std::optional<std::string>& runtime_dir, unsigned uid) {
    if (bus_address) return *bus_address;
    const std::string folder = runtime_dir ? *runtime_dir : "/run/user/" + std::to_string(uid);
    auto escaped = GCharPtr::adopt(g_dbus_address_escape_value((folder + "/bus").c_str()));
    return "unix:path=" + escaped.text();
}

std::string session_bus_address() {
    return session_bus_address(environment_value("DBUS_SESSION_BUS_ADDRESS"),
                               environment_value("XDG_RUNTIME_DIR"), getuid());
}

bool kwin_is_running() {
    BusConnection connection;
    return connection && kwin_owns_bus_name(connection.get());
}

bool kwin_screenshot_available() {
    if (!environment_value("WAYLAND_DISPLAY")) return false;
    return kwin_is_running();
}

GVariantPtr kwin_screenshot_options() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    return GVariantPtr::adopt(g_variant_builder_end(&builder));
}

std::string kwin_refusal_cause(const std::string& executable) {
    return "KWin refused the screenshot (" + std::string(kKwinNotAuthorisedError) +
           "): it lets a program take screenshots only when an installed desktop entry starts "
           "that program; install Vindara so that its desktop entry runs " +
           executable;
}

std::string kwin_refusal_cause() {
    const auto executable = running_executable();
    return kwin_refusal_cause(executable ? executable->string() : std::string("this program"));
}

Result<KwinScreenshot, KwinCaptureError> kwin_capture_workspace(std::chrono::milliseconds timeout) {
    return kwin_capture("CaptureWorkspace", timeout);
}

Result<KwinScreenshot, KwinCaptureError> kwin_capture_active_window(
    std::chrono::milliseconds timeout) {
    return kwin_capture("CaptureActiveWindow", timeout);
}

CaptureOutcome kwin_outcome(Result<KwinScreenshot, KwinCaptureError> shot) {
    if (shot) return kwin_capture_outcome(std::move(*shot));
    if (shot.error() == KwinCaptureError::NotAuthorised)
        return CaptureOutcome(CaptureFailure::Unsupported, kwin_refusal_cause());
    return CaptureFailure::Unsupported;
}

std::unique_ptr<CaptureBackend> make_kwin_capture_backend() {
    return std::make_unique<KwinBackend>();
}

}  // namespace vindara
