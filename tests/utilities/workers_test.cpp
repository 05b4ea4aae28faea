// The count of workers that use the process's shared state, and the bounded
// wait for them at quit.
#include "utilities/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace vindara {
namespace {

using namespace std::chrono_literals;

// Each case starts with workers allowed and leaves them so.
class Workers : public ::testing::Test {
  protected:
    // A stop makes later spawns fail, so resetting both before and after keeps each case
    // independent of the order in which cases run.
    void SetUp() override { allow_workers_for_testing(); }
    void TearDown() override { allow_workers_for_testing(); }
};

TEST_F(Workers, StoppingAsksTheRunningWorkerAndWaitsForItToEnd) {
    std::atomic<bool> saw_the_request{false};
    // The body polls the stop request; stop_workers sets it, then waits until the running count
    // falls to zero.
    ASSERT_TRUE(spawn_worker("vindara-test", [&] {
        while (!workers_asked_to_stop()) std::this_thread::yield();
        saw_the_request = true;
    }));
    EXPECT_EQ(running_workers(), 1u);
    EXPECT_TRUE(stop_workers(60s));
    EXPECT_TRUE(saw_the_request);
    EXPECT_EQ(running_workers(), 0u);
}

TEST_F(Workers, AWorkerThatDoesNotEndIsGivenUpOnAtTheLimit) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(spawn_worker("vindara-test", [released] { released.wait(); }));
    // At the limit, stop_workers returns false and leaves the blocked worker counted. Releasing it
    // lets the second call end it, so no thread outlives the test.
    EXPECT_FALSE(stop_workers(50ms));
    EXPECT_EQ(running_workers(), 1u);
    release.set_value();
    EXPECT_TRUE(stop_workers(60s));
}

TEST_F(Workers, WhatTheBodyHoldsIsGoneBeforeItsWorkerCountsAsEnded) {
    std::atomic<bool> gone{false};
    std::shared_ptr<int> held(new int(0), [&gone](int* value) {
        delete value;
        gone = true;
    });
    // The lambda holds the only reference, so the deleter runs when the captures are destroyed;
    // gone being true right after stop_workers shows that happens before the worker counts as
    // ended.
    ASSERT_TRUE(spawn_worker("vindara-test", [held = std::move(held)] {}));
    EXPECT_TRUE(stop_workers(60s));
    EXPECT_TRUE(gone);
}

TEST_F(Workers, NoWorkerStartsOnceTheyWereStopped) {
    EXPECT_TRUE(stop_workers(60s));
    bool ran = false;
    // After a stop, spawn_worker refuses and never runs the body, and the count stays at zero.
    EXPECT_FALSE(spawn_worker("vindara-test", [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(running_workers(), 0u);
}

}  // namespace
}  // namespace vindara
