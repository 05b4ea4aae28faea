#pragma once
// Room for a whole file or a large copy of one. Fresh memory is costly page
// by page: a block of 2 MiB or more is mapped straight from the system in
// huge pages where it offers them, which makes the first touch of tens of
// megabytes a matter of a few milliseconds instead of thousands of page
// faults; a smaller one comes from the heap. Nothing is cleared beyond what
// the system clears itself.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vindara {

class LargeBuffer {
  public:
    LargeBuffer() = default;
    // `capacity` bytes (at least one); none when the system has no room.
    static std::optional<LargeBuffer> allocate(std::size_t capacity);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    // The bytes in use, at most the capacity; 0 when made.
    std::size_t size() const { return size_; }
    void set_size(std::size_t size);
    std::string_view view() const { return {data_, size_}; }

  private:
    void release();

    char* data_ = nullptr;
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace vindara
