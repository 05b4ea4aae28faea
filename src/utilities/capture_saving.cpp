// Saving an encoded capture: the file name from the capture time, the bytes
// written and flushed to disk before the file takes that name, and a name
// that never replaces an existing file. A truncated image never sits under a
// capture name, whatever ends the save.

#include "utilities/capture_saving.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "utilities/glib_ptr.h"
#include "utilities/home_dir.h"
#include "utilities/image_encoding.h"
#include "utilities/state_file.h"
#include "utilities/timestamps.h"

namespace vindara {

namespace {

// ---- Files ---------------------------------------------------------------------

std::string os_error_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `folder` and every missing ancestor with mode 0777 (before the
// umask). Returns 0 or the errno of the step that failed.
int create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return 0;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    int error = errno;
    if (error == ENOENT) {
        const std::filesystem::path parent = folder.parent_path();
        if (parent != folder) {
            if (int parent_error = create_folders(parent)) return parent_error;
            if (::mkdir(folder.c_str(), 0777) == 0) return 0;
            error = errno;
        }
    }
    // Someone else (or an earlier run) made it: fine, as long as it is a folder.
    if (is_folder(folder)) return 0;
    // A file standing where the folder should be: "Not a directory" says what
    // is wrong, "File exists" would not.
    return error == EEXIST ? ENOTDIR : error;
}

std::atomic<CaptureWriteHook> write_hook{nullptr};

// Large captures go out in pieces of this size, so a save can be watched (and
// paused by a test) between them.
constexpr std::size_t kWriteChunk = 1u << 20;

// Writes everything and flushes it to disk; 0 or an errno, or -1 for a write
// that made no progress.
int write_all_and_sync(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, data, std::min(remaining, kWriteChunk));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return -1;
        data += written;
        remaining -= static_cast<std::size_t>(written);
        if (remaining > 0)
            if (CaptureWriteHook hook = write_hook.load())
                hook(bytes.size() - remaining, bytes.size());
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The capture's bytes before they have a name. An unnamed file (O_TMPFILE)
// vanishes by itself if the process dies mid-write; where the file system
// has none, a hidden file beside the captures stands in and is removed on
// failure.
struct PendingFile {
    UniqueFd fd;
    std::filesystem::path temporary;  // empty for an unnamed file

    PendingFile() = default;
    PendingFile(PendingFile&&) = default;
    PendingFile& operator=(PendingFile&&) = default;
    ~PendingFile() {
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }
};

std::string random_suffix() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
        bits = static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(::getpid()) << 32);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// 0 with `pending` open for writing, or an errno.
int open_pending_file(const std::filesystem::path& folder, PendingFile& pending) {
    // Naming an unnamed file goes through /proc; without it the fallback is used.
    if (::access("/proc/self/fd", X_OK) == 0) {
        for (;;) {
            pending.fd = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            if (pending.fd) return 0;
            if (errno != EINTR) break;
        }
        // Only "this file system cannot": every other error is the folder's own.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    // A process killed mid-write leaves its hidden file behind; the next
    // save there clears what is clearly no longer being written.
    remove_stale_temporaries(folder, ".vindara-", ".part");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = folder / (".vindara-" + random_suffix() + ".part");
        pending.fd =
            UniqueFd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (pending.fd) {
            pending.temporary = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST && errno != EINTR) return errno;
    }
    return EEXIST;
}

// Gives the complete file the name `target` without ever replacing a file of
// that name: 0, EEXIST when the name is taken, or another errno.
int publish_pending_file(PendingFile& pending, const std::filesystem::path& target) {
    if (pending.temporary.empty()) {
        const std::string handle = "/proc/self/fd/" + std::to_string(pending.fd.get());
        if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        return errno;
    }
    if (::renameat2(AT_FDCWD, pending.temporary.c_str(), AT_FDCWD, target.c_str(),
                    RENAME_NOREPLACE) == 0) {
        pending.temporary.clear();
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the exclusive rename: a hard link fails on an
    // existing name just the same.
    if (::link(pending.temporary.c_str(), target.c_str()) != 0) return errno;
    ::unlink(pending.temporary.c_str());
    pending.temporary.clear();
    return 0;
}

// The new name is on disk too, not only the bytes.
void sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

std::filesystem::path against_home(const std::filesystem::path& folder) {
    // A relative folder would otherwise depend on where the agent was started.
    if (folder.is_relative()) return user_home_dir() / folder;
    return folder;
}

}  // namespace

std::string capture_file_name(std::int64_t unix_seconds, std::int64_t utc_offset_seconds,
                              ImageFormat format) {
    // The offset can come from the environment unchecked; one that would carry
    // the time past the 64-bit range names the file in UTC instead.
    std::int64_t local = unix_seconds;
    if (__builtin_add_overflow(unix_seconds, utc_offset_seconds, &local)) local = unix_seconds;
    std::int64_t day = local / 86400;
    if (local % 86400 < 0) --day;
    const std::int64_t time_of_day = local - day * 86400;
    const CivilDate date = civil_from_days(day);
    char name[96];
    std::snprintf(
        name, sizeof name, "Vindara %04lld-%02u-%02u at %02lld.%02lld.%02lld.%s",
        static_cast<long long>(date.year), date.month, date.day,
        static_cast<long long>(time_of_day / 3600), static_cast<long long>(time_of_day % 3600 / 60),
        static_cast<long long>(time_of_day % 60), format == ImageFormat::Jpeg ? "jpg" : "png");
    return name;
}

void set_capture_write_hook(CaptureWriteHook hook) {
    write_hook.store(hook);
}

Result<std::filesystem::path> save_capture_file(const SaveRequest& request,
                                                std::span<const std::uint8_t> bytes,
                                                std::chrono::system_clock::time_point captured_at) {
    const std::filesystem::path folder = against_home(request.folder);
    if (int error = create_folders(folder)) return make_error(os_error_text(error));

    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(captured_at.time_since_epoch()).count();
    const std::int64_t seconds = since_epoch > 0 ? since_epoch : 0;
    const std::string name = capture_file_name(seconds, local_utc_offset_seconds(), request.format);
    const std::size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot + 1);

    // The bytes are written whole before the file gets the capture's name: a
    // crash, a signal or a full disk never leaves a truncated image behind.
    PendingFile pending;
    if (int error = open_pending_file(folder, pending)) return make_error(os_error_text(error));
    if (int error = write_all_and_sync(pending.fd.get(), bytes))
        return make_error(error < 0 ? std::string("failed to write whole buffer")
                                    : os_error_text(error));

    for (std::uint64_t n = 1;; ++n) {
        std::filesystem::path candidate =
            folder / (n == 1 ? name : stem + " (" + std::to_string(n) + ")." + extension);
        const int error = publish_pending_file(pending, candidate);
        if (error == EEXIST) continue;
        if (error != 0) return make_error(os_error_text(error));
        sync_folder(folder);
        return candidate;
    }
}

std::filesystem::path default_save_directory() {
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"))
        return against_home(std::filesystem::path(pictures) / "Vindara");
    return user_home_dir() / "Pictures" / "Vindara";
}

}  // namespace vindara
