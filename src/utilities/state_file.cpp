#include "utilities/state_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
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
    return OpenStateFile{std::move(fd), static_cast<std::size_t>(info.st_size)};
}

}  // namespace

Result<LargeBuffer, StateFileError> read_state_file_buffer(const std::filesystem::path& path,
                                                           std::uint64_t limit) {
    auto opened = open_state_file(path, limit);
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
                                                    std::uint64_t limit) {
    auto buffer = read_state_file_buffer(path, limit);
    if (!buffer) return Unexpected(buffer.error());
    return std::string(buffer->view());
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

bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
    return replace_file_atomically(path, std::span<const std::string_view>(&bytes, 1), mode);
}

bool replace_file_atomically(const std::filesystem::path& link_or_file,
                             std::span<const std::string_view> pieces, mode_t mode) {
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
        ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), pieces) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vindara
