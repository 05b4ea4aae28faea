/*
 * Sets up and tears down an MIT-SHM segment shared with the X server. attach requires a local
 * socket and MIT-SHM 1.2, creates an anonymous memory file, maps it and passes a duplicate
 * descriptor to the server, waiting to learn whether the attach succeeded. The object then owns
 * the mapping and segment id until release detaches and unmaps them; the destructor and move
 * assignment both run release, and a moved-from object holds a null connection so it releases
 * nothing.
 */
#include "capture/x11_shared_memory.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <utility>

#include "utilities/glib_ptr.h"

namespace vindara {

bool connection_is_local(xcb_connection_t* connection) {
    // A Unix-domain address means the server is on this host; TCP connections and a failed lookup
    // both count as remote.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
        return false;
    }
    return address.ss_family == AF_UNIX;
}

std::optional<X11SharedMemory> X11SharedMemory::attach(xcb_connection_t* connection,
                                                       std::size_t size, Writer writer) {
    if (size == 0 || !connection_is_local(connection)) return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (extension == nullptr || !extension->present) return std::nullopt;
    CPtr<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    // Handing the server a file descriptor needs version 1.2.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 2)) {
        return std::nullopt;
    }

    UniqueFd fd(memfd_create("vindara-shm", MFD_CLOEXEC));
    // UniqueFd closes this descriptor on return; the mapping and the server's copy keep the memory
    // alive without it.
    if (!fd || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return std::nullopt;
    const int protection = writer == Writer::Client ? PROT_READ | PROT_WRITE : PROT_READ;
    // The side that does not write maps the memory read-only.
    void* address = mmap(nullptr, size, protection, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) return std::nullopt;

    const std::uint32_t segment = xcb_generate_id(connection);
    // The library closes the descriptor it sends; ours stays ours.
    const int sent = dup(fd.get());
    if (sent < 0) {
        munmap(address, size);
        return std::nullopt;
    }
    // When the client writes, the server is told to attach read-only.
    const std::uint8_t server_read_only = writer == Writer::Client ? 1 : 0;
    // xcb_request_check waits for the server, so a refused attach is known before the object is
    // returned.
    CPtr<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_shm_attach_fd_checked(connection, segment, sent, server_read_only)));
    if (error) {
        munmap(address, size);
        return std::nullopt;
    }
    return X11SharedMemory(connection, address, size, segment);
}

X11SharedMemory::X11SharedMemory(X11SharedMemory&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      segment_(std::exchange(other.segment_, 0)) {}

X11SharedMemory& X11SharedMemory::operator=(X11SharedMemory&& other) noexcept {
    if (this != &other) {
        release();
        connection_ = std::exchange(other.connection_, nullptr);
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
        segment_ = std::exchange(other.segment_, 0);
    }
    return *this;
}

X11SharedMemory::~X11SharedMemory() {
    release();
}

void X11SharedMemory::release() {
    if (!connection_) return;
    // Flushed at once, because nothing else may flush this connection before the memory is
    // unmapped.
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    munmap(address_, size_);
    // A null connection marks the object as released, so a second release does nothing.
    connection_ = nullptr;
}

}  // namespace vindara
