/*
 * Serves KWin's ScreenShot2 interface on the test bus. handle takes the pipe descriptor passed
 * with each capture call. It authorises the caller by resolving its executable through the bus
 * daemon and finding the first desktop entry that starts that program and lists the interface. It
 * logs the call and answers with the FakeKwinAnswer a test set for that method. Bytes go to the
 * pipe either before the reply or afterwards on a writer thread, and write ends can be kept open.
 * answers, kept and writers share one mutex, and the destructor stops the service before joining
 * the writers.
 */
#include "support/fake_kwin.h"

#include <gio/gunixfdlist.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/fake_service.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.KWin.ScreenShot2">
    <method name="CaptureWorkspace">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="pipe" type="h" direction="in"/>
      <arg name="results" type="a{sv}" direction="out"/>
    </method>
    <method name="CaptureActiveWindow">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="pipe" type="h" direction="in"/>
      <arg name="results" type="a{sv}" direction="out"/>
    </method>
  </interface>
</node>)";

namespace fs = std::filesystem;

constexpr const char* kScreenShotInterface = "org.kde.KWin.ScreenShot2";

// The canonical path of a file, empty when it cannot be resolved (a deleted
// executable's link text ends in " (deleted)" and resolves to nothing).
fs::path canonical_or_empty(const fs::path& path) {
    // Uses the error_code overload, so an unresolvable path gives an empty result instead of an
    // exception.
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

// The program an Exec= line starts: its first word, quoted or not. Only an
// absolute path names a program; a bare name matches nothing.
fs::path exec_program(const std::string& exec) {
    std::string first;
    // Quoted: the text up to the next quote, so "\"/opt/app\" --x" gives /opt/app. Unquoted: the
    // text up to the first space or tab, so "/usr/bin/app %u" gives /usr/bin/app.
    if (!exec.empty() && exec.front() == '"') {
        first = exec.substr(1, exec.find('"', 1) - 1);
    } else {
        first = exec.substr(0, exec.find_first_of(" \t"));
    }
    if (first.empty() || first.front() != '/') return {};
    // Resolved so that a symlinked Exec path compares equal to the resolved /proc/<pid>/exe.
    return canonical_or_empty(first);
}

struct DesktopEntry {
    std::string exec;
    std::vector<std::string> restricted_interfaces;
};

// The [Desktop Entry] group's Exec and X-KDE-DBUS-Restricted-Interfaces.
DesktopEntry read_desktop_entry(const fs::path& file) {
    DesktopEntry entry;
    std::ifstream in(file);
    bool in_main_group = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('[')) {
            // Any group header switches groups, so keys under a later group such as a desktop
            // action are ignored.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        // 5 is the length of "Exec="; a later Exec= line in the same group overrides an earlier
        // one.
        if (line.starts_with("Exec=")) entry.exec = line.substr(5);
        if (line.starts_with("X-KDE-DBUS-Restricted-Interfaces=")) {
            // 33 is the length of "X-KDE-DBUS-Restricted-Interfaces=".
            std::stringstream list(line.substr(33));
            for (std::string item; std::getline(list, item, ',');) {
                // Spaces are removed and one trailing ';' is dropped, so
                // "org.kde.KWin.ScreenShot2, org.kde.X;" yields both names intact.
                item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
                if (!item.empty() && item.back() == ';') item.pop_back();
                entry.restricted_interfaces.push_back(item);
            }
        }
    }
    return entry;
}

// The applications folders in the order desktop entries are looked up.
std::vector<fs::path> application_folders() {
    std::vector<fs::path> folders;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A non-empty XDG_DATA_HOME wins; otherwise $HOME/.local/share is used. With neither set, no
    // user folder is searched.
    if (data_home && *data_home)
        folders.push_back(fs::path(data_home) / "applications");
    else if (home)
        folders.push_back(fs::path(home) / ".local/share/applications");
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    // Falls back to "/usr/local/share:/usr/share" when XDG_DATA_DIRS is unset or empty, and skips
    // empty components.
    std::stringstream dirs(data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty()) folders.push_back(fs::path(dir) / "applications");
    }
    return folders;
}

// KWin's check: the first installed entry that starts the caller's program
// decides.
bool may_take_screenshots(const fs::path& program) {
    // A caller whose executable could not be resolved is never authorised.
    if (program.empty()) return false;
    for (const fs::path& folder : application_folders()) {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
            if (item.path().extension() == ".desktop") files.push_back(item.path());
        }
        // Sorting fixes which entry in a folder counts as first. Folders come in lookup order, so
        // user entries are checked before system ones.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            DesktopEntry entry = read_desktop_entry(file);
            if (exec_program(entry.exec) != program) continue;
            // The first matching entry decides even without the interface; a later entry that
            // lists it is never consulted.
            return std::find(entry.restricted_interfaces.begin(), entry.restricted_interfaces.end(),
                             kScreenShotInterface) != entry.restricted_interfaces.end();
        }
    }
    return false;
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // Partial writes continue from where they stopped, and EINTR retries. Any other error or a
        // zero return gives up silently; this includes EPIPE, which arrives as an error because
        // SIGPIPE is ignored.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader went away
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

struct FakeKwin::Impl {
    explicit Impl(FakeKwin& owner) : service(owner) {}

    FakeKwin& service;
    mutable std::mutex mutex;
    // Keyed by method name; a method with no entry is answered by a default FakeKwinAnswer.
    std::map<std::string, FakeKwinAnswer> answers;
    // Write ends kept open for as long as Impl lives, so the reader never sees end of file.
    std::vector<UniqueFd> kept;
    std::vector<std::thread> writers;

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        // Adopts the invocation reference the handler receives. Each reply path that uses the
        // return functions hands it over with release().
        static_cast<Impl*>(data)->handle(sender ? sender : "", method, parameters,
                                         GObjectPtr<GDBusMethodInvocation>::adopt(invocation));
    }

    // The caller's executable, as the bus knows its process.
    fs::path caller_program(const std::string& sender) {
        // Asks the bus daemon for the sender's process id. A failed call gives an empty path, and
        // so the call is refused.
        auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
            service.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr));
        if (!reply) return {};
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        return canonical_or_empty("/proc/" + std::to_string(pid) + "/exe");
    }

    void handle(const std::string& sender, const std::string& member, GVariant* parameters,
                GObjectPtr<GDBusMethodInvocation> invocation) {
        auto options = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
        gint32 index = -1;
        g_variant_get_child(parameters, 1, "h", &index);
        GUnixFDList* list =
            g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation.get()));
        UniqueFd fd;
        // The "h" value is an index into the message's descriptor list. A missing list or an
        // out-of-range index leaves fd empty, and g_unix_fd_list_get returns a duplicate that fd
        // now owns.
        if (list && index >= 0 && index < g_unix_fd_list_get_length(list)) {
            fd = UniqueFd(g_unix_fd_list_get(list, index, nullptr));
        }

        // Authorisation is decided and logged before the answer, so refused calls also appear in
        // the log, with authorised false.
        const bool authorised = may_take_screenshots(caller_program(sender));
        service.log_call({member, print_variant(options.get()), static_cast<bool>(fd), authorised});
        FakeKwinAnswer answer;
        {
            std::lock_guard lock(mutex);
            if (auto it = answers.find(member); it != answers.end()) answer = it->second;
        }
        // A refusal comes before during_call and before any write, and fd closes when handle
        // returns.
        if (!authorised) {
            g_dbus_method_invocation_return_dbus_error(
                invocation.release(), "org.kde.KWin.ScreenShot2.Error.NoAuthorized",
                "The process is not authorized to take a screenshot");
            return;
        }
        // Runs on the service thread before any byte is written or any reply is sent.
        if (answer.during_call) answer.during_call();

        // A BeforeReply answer writes synchronously. Afterwards fd is empty, whether it was moved
        // into kept or reset, so the writer thread below is skipped.
        if (fd && answer.write == FakeKwinAnswer::Write::BeforeReply) {
            write_all(fd.get(), answer.bytes);
            if (answer.keep_open) {
                std::lock_guard lock(mutex);
                kept.push_back(std::move(fd));
            }
            fd.reset();
        }

        // Borrowed for the raw_reply path, which does not release the invocation: the hand-built
        // reply goes straight onto the connection, and the invocation's reference is dropped when
        // handle returns.
        GDBusMethodInvocation* call = invocation.get();
        if (answer.error_name) {
            g_dbus_method_invocation_return_dbus_error(invocation.release(),
                                                       answer.error_name->c_str(), "refused");
        } else if (answer.raw_reply) {
            // Past the signature check GDBus applies to return values.
            auto reply = GObjectPtr<GDBusMessage>::adopt(
                g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(call)));
            // The body is parsed from text and can have any type, including one that does not
            // match the out signature.
            g_dbus_message_set_body(reply.get(), parse_variant_text(*answer.raw_reply).get());
            g_dbus_connection_send_message(service.connection(), reply.get(),
                                           G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        } else {
            // Parsed as a{sv}, for example the text built by raw_results.
            auto results = parse_variant_text(answer.results, G_VARIANT_TYPE_VARDICT);
            g_dbus_method_invocation_return_value(invocation.release(),
                                                  g_variant_new("(@a{sv})", results.get()));
        }

        // An fd still set here means the write comes after the reply. It runs on a thread so
        // handle can return while the write may block on a full pipe.
        if (fd) {
            std::lock_guard lock(mutex);
            // The thread owns fd and the bytes moved out of this call's copy of the answer.
            writers.emplace_back([this, fd = std::move(fd), bytes = std::move(answer.bytes),
                                  keep = answer.keep_open]() mutable {
                write_all(fd.get(), bytes);
                if (!keep) return;
                std::lock_guard lock(mutex);
                kept.push_back(std::move(fd));
            });
        }
    }

    std::string serve() {
        // Static, so the XML is parsed once per process and shared by every FakeKwin.
        static const NodeInfoPtr info = parse_introspection(kIntrospection);
        static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
        std::string problem;
        // interfaces[0] is ScreenShot2, the only interface the XML declares.
        service.export_object("/org/kde/KWin/ScreenShot2", info->interfaces[0], &vtable, this,
                              &problem);
        return problem;
    }
};

FakeKwin::FakeKwin(const TestBus& bus)
    : FakeBusService(bus, "org.kde.KWin"), impl_(std::make_unique<Impl>(*this)) {
    // A reader that stopped reading must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    start("fake-kwin", [this] { return impl_->serve(); });
}

FakeKwin::~FakeKwin() {
    // stop() comes first so no handler can add writers afterwards. The threads are swapped out
    // under the lock and joined outside it, because a thread that keeps its fd takes the same
    // lock.
    stop();
    std::vector<std::thread> writers;
    {
        std::lock_guard lock(impl_->mutex);
        writers.swap(impl_->writers);
    }
    for (auto& writer : writers) writer.join();
}

void FakeKwin::set_answer(const std::string& member, FakeKwinAnswer answer) {
    // KWin 5.27 writes raw pixels and says so; no other type is its answer.
    auto results = parse_variant_text(answer.results, G_VARIANT_TYPE_VARDICT);
    const char* type = nullptr;
    if (g_variant_lookup(results.get(), "type", "&s", &type) && std::string_view(type) != "raw")
        throw std::invalid_argument(std::string("KWin never answers type '") + type + "'");
    std::lock_guard lock(impl_->mutex);
    impl_->answers[member] = std::move(answer);
}

void write_desktop_entry(const fs::path& data_home, const std::string& name,
                         const std::string& exec_line, const std::string& restricted_interfaces) {
    // Creates data_home/applications, which application_folders searches when data_home equals
    // XDG_DATA_HOME. restricted_interfaces is written exactly as given.
    const fs::path folder = data_home / "applications";
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec_line
        << "\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=" << restricted_interfaces << "\n";
}

std::string this_program_exec_line() {
    // The resolved path of the running test binary. Used unquoted as an Exec line, it matches
    // caller_program for this process as long as the path has no space or tab.
    return fs::canonical("/proc/self/exe").string();
}

std::string FakeKwin::raw_results(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                  std::uint32_t format, std::optional<double> scale) {
    // Example: raw_results(2, 1, 8, 5, nullopt) gives "{'type': <'raw'>, 'width': <uint32 2>,
    // 'height': <uint32 1>, 'stride': <uint32 8>, 'format': <uint32 5>}".
    std::string text = "{'type': <'raw'>, 'width': <uint32 " + std::to_string(width) +
                       ">, 'height': <uint32 " + std::to_string(height) + ">, 'stride': <uint32 " +
                       std::to_string(stride) + ">, 'format': <uint32 " + std::to_string(format) +
                       ">";
    if (scale) {
        // Printed by GLib, so that 2.0 stays a double ("2" would be an int32).
        auto value = GVariantPtr::adopt(g_variant_new_double(*scale));
        // Printing with type annotations keeps 2.0 written as a double, for example "2.0".
        text += ", 'scale': <" + GCharPtr::adopt(g_variant_print(value.get(), TRUE)).text() + ">";
    }
    return text + "}";
}

}  // namespace vindara::testing
