// The channel between back-end threads and the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "hotkey/channel.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderUntilTheSendersAreGone) {
    auto [sender, receiver] = make_channel<int>();
    Sender<int> second = sender;
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(second.send(2));
    EXPECT_TRUE(sender.send(3));
    EXPECT_EQ(receiver.try_receive(), 1);
    EXPECT_EQ(receiver.drain(), (std::vector<int>{2, 3}));
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
    EXPECT_FALSE(receiver.closed());

    sender.reset();
    EXPECT_TRUE(second.send(4));
    second.reset();
    // What was sent before the last sender went is still read.
    EXPECT_FALSE(receiver.closed());
    EXPECT_EQ(receiver.drain(), std::vector<int>{4});
    EXPECT_TRUE(receiver.closed());
    EXPECT_TRUE(receiver.drain().empty());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_TRUE(sender.send(1));
    receiver.reset();
    EXPECT_FALSE(sender.send(2));
}

TEST(Channel, WaitEndsAtAMessageAClosedChannelOrTheDeadline) {
    auto [sender, receiver] = make_channel<bool>();
    std::thread worker([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        s.send(true);
        std::this_thread::sleep_for(20ms);
    });
    EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10s), true);
    // The sender goes when the worker ends: the wait ends with it, not at the deadline.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_until(before + 10s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    worker.join();

    auto [open_sender, open_receiver] = make_channel<bool>();
    EXPECT_EQ(open_receiver.receive_until(std::chrono::steady_clock::now() + 5ms), std::nullopt);
    EXPECT_FALSE(open_receiver.closed());
}

}  // namespace
}  // namespace vindara
