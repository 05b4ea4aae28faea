#include "utilities/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vindara {
namespace {

TEST(LargeBuffer, HoldsEveryByteOfSmallAndHugeSizes) {
    // Below one huge page, exactly one, and over several with a remainder.
    for (std::size_t capacity : {std::size_t(0), std::size_t(1), std::size_t(4097),
                                 std::size_t(2) << 20, (std::size_t(5) << 20) + 3}) {
        auto buffer = LargeBuffer::allocate(capacity);
        ASSERT_TRUE(buffer.has_value()) << capacity;
        ASSERT_GE(buffer->capacity(), std::max<std::size_t>(capacity, 1));
        EXPECT_EQ(buffer->size(), 0u);
        for (std::size_t i = 0; i < buffer->capacity(); ++i) buffer->data()[i] = char(i * 7);
        buffer->set_size(buffer->capacity());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < buffer->size(); ++i) wrong += buffer->view()[i] != char(i * 7);
        EXPECT_EQ(wrong, 0u) << capacity;
    }
}

TEST(LargeBuffer, MovesOwnershipAndLeavesTheSourceEmpty) {
    auto made = LargeBuffer::allocate(std::size_t(3) << 20);
    ASSERT_TRUE(made.has_value());
    made->data()[0] = 'v';
    made->set_size(1);
    const char* data = made->data();

    LargeBuffer moved = std::move(*made);
    EXPECT_EQ(made->data(), nullptr);
    EXPECT_EQ(made->size(), 0u);
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(moved.view(), "v");

    LargeBuffer assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), "v");
    EXPECT_EQ(moved.capacity(), 0u);
}

TEST(LargeBufferDeathTest, ASizeBeyondTheCapacityIsABrokenInvariant) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto buffer = LargeBuffer::allocate(16);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_DEATH(buffer->set_size(buffer->capacity() + 1), "beyond its capacity");
}

}  // namespace
}  // namespace vindara
