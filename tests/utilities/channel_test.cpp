/*
 * Tests the channel made by make_channel, a queue shared by a Receiver and any number of Sender
 * copies, where the receiver learns of disconnection only after every sender is gone and every
 * queued value has been read. Values go in with send, which returns false once the receiver is
 * gone or the sender is empty. They come out through three paths: receive_for waits up to a
 * timeout and reports Value, TimedOut or Disconnected; try_receive takes one value without
 * waiting; drain takes all queued values at once. Two tests reset a sender from another thread to
 * show that a waiting receiver is woken.
 */
#include "utilities/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vindara {
namespace {

using namespace std::chrono_literals;

// Two values are queued, then the only sender is dropped, and the receiver still reads both before
// it hears of the disconnection.
TEST(Channel, ValuesArriveInOrderAndQueuedOnesOutliveTheSenders) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(sender.send(2));
    sender.reset();
    std::optional<int> value;
    // The status and the value come back separately: on Value the optional holds the item.
    EXPECT_EQ(receiver.receive_for(value, 1s), ReceiveStatus::Value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(receiver.receive_for(value, 1s), ReceiveStatus::Value);
    EXPECT_EQ(value, 2);
    // Once the queue is empty and no sender is left, receive_for reports Disconnected and also
    // empties the optional, so a stale 2 cannot be mistaken for a new value.
    EXPECT_EQ(receiver.receive_for(value, 1s), ReceiveStatus::Disconnected);
    EXPECT_FALSE(value);
}

TEST(Channel, NonBlockingReadsTakeWhatIsQueuedInOrder) {
    auto [sender, receiver] = make_channel<int>();
    // A copy feeds the same queue, so values from both senders come out in the order they were
    // sent across copies: 1, 2, 3.
    Sender<int> second = sender;
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(second.send(2));
    EXPECT_TRUE(sender.send(3));
    EXPECT_EQ(receiver.try_receive(), 1);
    // drain returns everything still queued, in order, and leaves the queue empty, so the later
    // try_receive finds nothing.
    EXPECT_EQ(receiver.drain(), (std::vector<int>{2, 3}));
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
    EXPECT_TRUE(receiver.drain().empty());

    sender.reset();
    EXPECT_TRUE(second.send(4));
    second.reset();
    // What was sent before the last sender went is still read.
    EXPECT_EQ(receiver.drain(), std::vector<int>{4});
    std::optional<int> value;
    // With every sender gone and the queue empty, the answer is Disconnected and not TimedOut,
    // even though the timeout is long.
    EXPECT_EQ(receiver.receive_for(value, 10s), ReceiveStatus::Disconnected);
    // A default-constructed Receiver belongs to no channel: it reads nothing and drains to an
    // empty vector.
    EXPECT_EQ(Receiver<int>().try_receive(), std::nullopt);
    EXPECT_TRUE(Receiver<int>().drain().empty());
}

TEST(Channel, EveryCopyOfTheSenderMustGoBeforeTheReceiverHearsOfIt) {
    auto [sender, receiver] = make_channel<int>();
    Sender<int> copy = sender;
    sender.reset();
    std::optional<int> value;
    // One copy still lives, so the wait ends by timeout and not by disconnection.
    EXPECT_EQ(receiver.receive_for(value, 10ms), ReceiveStatus::TimedOut);
    // The lambda is mutable because reset changes the captured copy, which would otherwise be
    // const inside the lambda.
    std::thread worker([copy = std::move(copy)]() mutable {
        std::this_thread::sleep_for(20ms);
        copy.reset();
    });
    // The last sender goes on the worker thread after about 20 ms, and the waiting receiver is
    // woken by it well within the 10 s limit.
    EXPECT_EQ(receiver.receive_for(value, 10s), ReceiveStatus::Disconnected);
    worker.join();
}

TEST(Channel, SendsAfterTheReceiverIsGoneAreDropped) {
    // The element type is move-only, so send must take the value by move.
    auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
    receiver.reset();
    // Send fails once the receiver is gone, and the value is not queued anywhere.
    EXPECT_FALSE(sender.send(std::make_unique<int>(3)));
    // A default-constructed Sender belongs to no channel and cannot send.
    Sender<int> empty;
    EXPECT_FALSE(empty.send(1));
}

TEST(Channel, WakesAWaitingReceiverFromAnotherThread) {
    auto [sender, receiver] = make_channel<int>();
    // The lambda is not mutable, so the captured sender is const here and send is called on a
    // const Sender.
    std::thread worker([sender = std::move(sender)] {
        std::this_thread::sleep_for(20ms);
        sender.send(7);
    });
    std::optional<int> value;
    EXPECT_EQ(receiver.receive_for(value, 10s), ReceiveStatus::Value);
    EXPECT_EQ(value, 7);
    worker.join();
}

}  // namespace
}  // namespace vindara
