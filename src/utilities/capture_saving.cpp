// Saving an encoded capture: the file name from the capture time, exclusive
// creation so an existing file is never overwritten, and a flush to disk
// before the path is reported. A file that could not be written whole is
// removed, so a truncated image never sits under a capture name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "utilities/glib_ptr.h"
#include "utilities/home_dir.h"
#include "utilities/image_encoding.h"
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

// Writes everything and flushes it to disk; 0 or an errno, or -1 for a write
// that made no progress.
int write_all_and_sync(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(
            fd, data, std::min<std::size_t>(remaining, static_cast<std::size_t>(SSIZE_MAX)));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return -1;
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

std::string capture_file_name(std::int64_t unix_seconds, std::int64_t utc_offset_seconds,
                              bool jpeg) {
    // The offset can come from the environment unchecked; one that would carry
    // the time past the 64-bit range names the file in UTC instead.
    std::int64_t local = unix_seconds;
    if (__builtin_add_overflow(unix_seconds, utc_offset_seconds, &local)) local = unix_seconds;
    std::int64_t day = local / 86400;
    if (local % 86400 < 0) --day;
    const std::int64_t time_of_day = local - day * 86400;
    const CivilDate date = civil_from_days(day);
    char name[96];
    std::snprintf(name, sizeof name, "Vindara %04lld-%02u-%02u at %02lld.%02lld.%02lld.%s",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(time_of_day / 3600),
                  static_cast<long long>(time_of_day % 3600 / 60),
                  static_cast<long long>(time_of_day % 60), jpeg ? "jpg" : "png");
    return name;
}

Result<std::filesystem::path> save_capture_file(const SaveRequest& request,
                                                std::span<const std::uint8_t> bytes,
                                                std::chrono::system_clock::time_point captured_at) {
    if (int error = create_folders(request.folder)) return make_error(os_error_text(error));

    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(captured_at.time_since_epoch()).count();
    const std::int64_t seconds = since_epoch > 0 ? since_epoch : 0;
    const std::string name = capture_file_name(seconds, local_utc_offset_seconds(), request.jpeg);
    const std::size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot + 1);

    for (std::uint64_t n = 1;; ++n) {
        const std::filesystem::path candidate =
            request.folder / (n == 1 ? name : stem + " (" + std::to_string(n) + ")." + extension);
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            const int error = errno;
            if (error == EEXIST) continue;
            if (error == EINTR) {
                --n;
                continue;
            }
            return make_error(os_error_text(error));
        }

        int error = write_all_and_sync(fd.get(), bytes);
        if (error == 0 && ::close(fd.release()) != 0 && errno != EINTR) error = errno;
        if (error != 0) {
            fd.reset();
            ::unlink(candidate.c_str());
            return make_error(error < 0 ? std::string("failed to write whole buffer")
                                        : os_error_text(error));
        }
        return candidate;
    }
}

std::filesystem::path default_save_directory() {
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"))
        return std::filesystem::path(pictures) / "Vindara";
    return user_home_dir() / "Pictures" / "Vindara";
}

}  // namespace vindara
