#include "utilities/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "utilities/panic.h"

namespace vindara {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

std::optional<LargeBuffer> LargeBuffer::allocate(std::size_t capacity) {
    if (capacity == 0) capacity = 1;
    LargeBuffer buffer;
    buffer.capacity_ = capacity;
    if (capacity < kHugePage) {
        // Small blocks come from the heap, whose memory is mostly touched
        // already; a mapping of their own would cost a fresh page each time.
        buffer.data_ = static_cast<char*>(std::malloc(capacity));
        if (!buffer.data_) return std::nullopt;
        return buffer;
    }
    // A huge page can only back a 2 MiB block that starts on a 2 MiB
    // boundary: the block is mapped one page larger and used from the first
    // boundary.
    const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t mapping_size = rounded + kHugePage;
    if (rounded < capacity || mapping_size < rounded) return std::nullopt;  // wrapped around
    void* mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return std::nullopt;
    auto* start = static_cast<char*>(mapping);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    start += (kHugePage - address % kHugePage) % kHugePage;
#if defined(MADV_HUGEPAGE)
    // Only advice: where huge pages are off, ordinary pages serve.
    (void)::madvise(start, rounded, MADV_HUGEPAGE);
#endif
    buffer.data_ = start;
    buffer.mapping_ = mapping;
    buffer.mapping_size_ = mapping_size;
    return buffer;
}

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void LargeBuffer::set_size(std::size_t size) {
    if (size > capacity_) panic("a large buffer was given a size beyond its capacity");
    size_ = size;
}

void LargeBuffer::release() {
    if (mapping_)
        ::munmap(mapping_, mapping_size_);
    else
        std::free(data_);
    data_ = nullptr;
    mapping_ = nullptr;
    mapping_size_ = capacity_ = size_ = 0;
}

}  // namespace vindara
