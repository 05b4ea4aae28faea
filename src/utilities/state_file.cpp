#include "utilities/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

Result<std::string, StateFileError> read_state_file(const std::filesystem::path& path,
                                                    std::uint64_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return Unexpected(StateFileError::Missing);
        return Unexpected(StateFileError::Unreadable);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Unexpected(StateFileError::Unreadable);
    if (!S_ISREG(info.st_mode)) return Unexpected(StateFileError::NotRegular);
    if (static_cast<std::uint64_t>(info.st_size) > limit)
        return Unexpected(StateFileError::TooLarge);

    // The size is only a hint: the file may grow while it is read, so the read
    // itself stops one byte past the limit.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) return Unexpected(StateFileError::TooLarge);
            std::size_t grown = std::max<std::size_t>(bytes.size() * 2, 4096);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit + 1)));
        }
        ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Unexpected(StateFileError::Unreadable);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return Unexpected(StateFileError::TooLarge);
    bytes.resize(filled);
    return bytes;
}

std::string_view describe_state_file_error(StateFileError error) {
    switch (error) {
        case StateFileError::Missing:
            return "does not exist";
        case StateFileError::NotRegular:
            return "is not a regular file";
        case StateFileError::TooLarge:
            return "is larger than 16 MiB";
        case StateFileError::Unreadable:
            return "cannot be read";
    }
    return "cannot be read";
}

bool replace_file_atomically(const std::filesystem::path& link_or_file, std::string_view bytes,
                             mode_t mode) {
    // A linked state file (dotfile managers do that) keeps its link: the new
    // content replaces the file the link points at.
    std::filesystem::path path = link_or_file;
    std::error_code link_error;
    if (std::filesystem::is_symlink(link_or_file, link_error)) {
        std::filesystem::path target = std::filesystem::canonical(link_or_file, link_error);
        if (!link_error) path = target;
    }
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return false;
    }
    // mkostemp gives a fresh, exclusively created name; a fixed sibling name
    // would let two writers (or a leftover file) collide.
    std::string temporary = path.native() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return false;
    bool written =
        ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vindara
