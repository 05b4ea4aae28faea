#include "utilities/state_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

// Every piece in order, as few calls as the system allows.
bool write_all(int fd, std::span<const std::string_view> pieces) {
    std::vector<iovec> left;
    left.reserve(pieces.size());
    for (std::string_view piece : pieces)
        if (!piece.empty()) left.push_back({const_cast<char*>(piece.data()), piece.size()});
    std::size_t first = 0;
    while (first < left.size()) {
        const int count = int(std::min<std::size_t>(left.size() - first, IOV_MAX));
        ssize_t written = ::writev(fd, left.data() + first, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        auto done = static_cast<std::size_t>(written);
        while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
        if (first < left.size()) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
            left[first].iov_len -= done;
        }
    }
    return true;
}

struct OpenStateFile {
    UniqueFd fd;
    std::size_t size = 0;  // as the file was when opened
};

// The file opened for reading once it has proved to be a regular file of at
// most `limit` bytes.
Result<OpenStateFile, StateFileError> open_state_file(const std::filesystem::path& path,
                                                      std::uint64_t limit, StateFileLinks links) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == StateFileLinks::Refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return Unexpected(StateFileError::Missing);
        if (errno == ELOOP && links == StateFileLinks::Refuse)
            return Unexpected(StateFileError::Link);
        return Unexpected(StateFileError::Unreadable);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Unexpected(StateFileError::Unreadable);
    if (!S_ISREG(info.st_mode)) return Unexpected(StateFileError::NotRegular);
    if (static_cast<std::uint64_t>(info.st_size) > limit)
        return Unexpected(StateFileError::TooLarge);
    return OpenStateFile{std::move(fd), static_cast<std::size_t>(info.st_size)};
}

}  // namespace

Result<LargeBuffer, StateFileError> read_state_file_buffer(const std::filesystem::path& path,
                                                           std::uint64_t limit,
                                                           StateFileLinks links) {
    auto opened = open_state_file(path, limit, links);
    if (!opened) return Unexpected(opened.error());
    const UniqueFd& fd = opened->fd;

    // The size is only a hint: the file may grow while it is read, so the
    // read itself stops one byte past the limit. One byte more than the size
    // lets the end of the file show without a larger buffer, which is only
    // needed when the file grew meanwhile.
    auto buffer = LargeBuffer::allocate(opened->size + 1);
    if (!buffer) return Unexpected(StateFileError::Unreadable);
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer->capacity()) {
            if (filled > limit) return Unexpected(StateFileError::TooLarge);
            auto larger = LargeBuffer::allocate(static_cast<std::size_t>(
                std::min<std::uint64_t>(std::uint64_t(filled) * 2, limit + 1)));
            if (!larger) return Unexpected(StateFileError::Unreadable);
            std::memcpy(larger->data(), buffer->data(), filled);
            buffer = std::move(larger);
        }
        ssize_t got = ::read(fd.get(), buffer->data() + filled, buffer->capacity() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Unexpected(StateFileError::Unreadable);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return Unexpected(StateFileError::TooLarge);
    buffer->set_size(filled);
    return std::move(*buffer);
}

Result<std::string, StateFileError> read_state_file(const std::filesystem::path& path,
                                                    std::uint64_t limit, StateFileLinks links) {
    auto buffer = read_state_file_buffer(path, limit, links);
    if (!buffer) return Unexpected(buffer.error());
    return std::string(buffer->view());
}

std::string describe_state_file_error(StateFileError error, std::uint64_t limit) {
    switch (error) {
        case StateFileError::Missing:
            return "does not exist";
        case StateFileError::NotRegular:
            return "is not a regular file";
        case StateFileError::TooLarge:
            if (limit >= (1u << 20) && limit % (1u << 20) == 0)
                return "is larger than " + std::to_string(limit >> 20) + " MiB";
            return "is larger than " + std::to_string(limit) + " bytes";
        case StateFileError::Unreadable:
            return "cannot be read";
        case StateFileError::Link:
            return "is a symbolic link";
    }
    return "cannot be read";
}

bool first_report_of(const std::filesystem::path& path, StateFileError error) {
    static std::mutex lock;
    static std::set<std::pair<std::filesystem::path, StateFileError>> reported;
    std::lock_guard guard(lock);
    return reported.emplace(path, error).second;
}

StateFileLock::~StateFileLock() {
    if (fd_) (void)::flock(fd_.get(), LOCK_UN);
}

Result<StateFileLock> lock_state_file(const std::filesystem::path& path,
                                      std::chrono::milliseconds wait) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return make_error(error.message());
    }
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    // Never through a link, never a pipe that would hold the open.
    UniqueFd fd(::open(lock_path.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) {
        if (errno == ELOOP) return make_error("its lock file is a symbolic link");
        return make_error("its lock file cannot be opened: " +
                          std::error_code(errno, std::generic_category()).message());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return make_error("its lock file is not a regular file");

    // flock has no time limit of its own: a holder that hangs is waited for
    // in short steps until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return StateFileLock(std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return make_error("its lock file cannot be locked: " +
                              std::error_code(errno, std::generic_category()).message());
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return make_error("is being changed by another process");
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, deadline - now));
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
}

bool move_state_file_aside(const std::filesystem::path& path) {
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path aside = path;
        aside += attempt == 1 ? ".broken" : ".broken-" + std::to_string(attempt);
        // A hard link never replaces an existing name; the unlink then leaves
        // the old content under the new name only.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return true;
        }
        if (errno == ENOENT) return true;  // nothing left to keep
        if (errno != EEXIST) return false;
    }
    return false;
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix,
                              std::string_view suffix) {
    constexpr std::time_t kStaleAfterSeconds = 60;
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) return;
    const int listing_fd = ::dup(folder_fd.get());
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || name.size() < prefix.size() + suffix.size()) continue;
        if (suffix.empty()) {
            // mkostemp's six letters and digits after a dot, nothing else;
            // ".broken" is the user's unreadable file kept aside.
            const std::string_view rest = name.substr(prefix.size());
            if (rest.size() != 7 || rest[0] != '.' || rest == ".broken") continue;
            if (!std::all_of(rest.begin() + 1, rest.end(),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
                continue;
        } else if (!name.ends_with(suffix)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(folder_fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (now - info.st_mtime < kStaleAfterSeconds) continue;
        stale.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : stale) (void)::unlinkat(folder_fd.get(), name.c_str(), 0);
}

StateFileWrite replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode, StateFileLinks links) {
    return replace_file_atomically(path, std::span<const std::string_view>(&bytes, 1), mode, links);
}

namespace {

Unexpected<Error> write_failure(int error) {
    return make_error(std::error_code(error, std::generic_category()).message());
}

// With links not followed: the name holds nothing, a regular file or (when
// links are replaced) a link, and its folder is a folder, not a link to one.
std::optional<Unexpected<Error>> refuse_unowned(const std::filesystem::path& path,
                                                StateFileLinks links) {
    struct stat info {};
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && ::lstat(parent.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return make_error(S_ISLNK(info.st_mode) ? "its folder is a symbolic link"
                                                : "its folder is not a folder");
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
        if (links == StateFileLinks::Replace) return std::nullopt;
        return make_error(describe_state_file_error(StateFileError::Link));
    }
    if (!S_ISREG(info.st_mode))
        return make_error(describe_state_file_error(StateFileError::NotRegular));
    return std::nullopt;
}

}  // namespace

StateFileWrite replace_file_atomically(const std::filesystem::path& link_or_file,
                                       std::span<const std::string_view> pieces, mode_t mode,
                                       StateFileLinks links) {
    std::filesystem::path path = link_or_file;
    if (links == StateFileLinks::Follow) {
        // A linked state file (dotfile managers do that) keeps its link: the
        // new content replaces the file the link points at.
        std::error_code link_error;
        if (std::filesystem::is_symlink(link_or_file, link_error)) {
            std::filesystem::path target = std::filesystem::canonical(link_or_file, link_error);
            if (!link_error) path = target;
        }
    }
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return make_error(error.message());
    }
    if (links != StateFileLinks::Follow)
        if (auto refused = refuse_unowned(path, links)) return std::move(*refused);
    remove_stale_temporaries(parent.empty() ? std::filesystem::path(".") : parent,
                             path.filename().native());
    // mkostemp gives a fresh, exclusively created name; a fixed sibling name
    // would let two writers (or a leftover file) collide.
    std::string temporary = path.native() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return write_failure(errno);
    int error = 0;
    errno = 0;
    if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), pieces) || ::fsync(fd.get()) != 0)
        error = errno != 0 ? errno : EIO;
    fd.reset();
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return write_failure(error);
    }
    return std::monostate{};
}

}  // namespace vindara
