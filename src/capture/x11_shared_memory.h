#pragma once
// Memory this process and the X server both map (MIT-SHM with the segment
// handed over as a file descriptor), for images that should not travel
// through the socket.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vindara {

// A descriptor can only travel over a local socket.
bool connection_is_local(xcb_connection_t* connection);

class X11SharedMemory {
  public:
    enum class Writer : std::uint8_t { Server, Client };

    // None when the display is remote, the server lacks MIT-SHM 1.2, or the
    // memory cannot be had. `writer` says which side fills it: the other
    // side maps it read-only.
    static std::optional<X11SharedMemory> attach(xcb_connection_t* connection, std::size_t size,
                                                 Writer writer);

    X11SharedMemory(X11SharedMemory&& other) noexcept;
    X11SharedMemory& operator=(X11SharedMemory&& other) noexcept;
    X11SharedMemory(const X11SharedMemory&) = delete;
    X11SharedMemory& operator=(const X11SharedMemory&) = delete;
    // Detaches the server and unmaps; the connection must still be open.
    ~X11SharedMemory();

    std::uint8_t* data() const { return static_cast<std::uint8_t*>(address_); }
    std::size_t size() const { return size_; }
    std::uint32_t segment() const { return segment_; }

  private:
    void release();

    X11SharedMemory(xcb_connection_t* connection, void* address, std::size_t size,
                    std::uint32_t segment)
        : connection_(connection), address_(address), size_(size), segment_(segment) {}

    xcb_connection_t* connection_ = nullptr;
    void* address_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t segment_ = 0;
};

}  // namespace vindara
