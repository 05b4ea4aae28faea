/*
 * Checks that a FakeKwin on a private bus refuses a scripted "png" reply with
 * std::invalid_argument and accepts the dictionary raw_results builds.
 */
#include "support/fake_kwin.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vindara::testing {
namespace {

TEST(FakeKwin, AnswersOnlyTheRawPixelsKwinSends) {
    TestBus bus;
    FakeKwin kwin(bus);
    EXPECT_THROW(kwin.set_answer("CaptureWorkspace", {.results = "{'type': <'png'>}"}),
                 std::invalid_argument);
    EXPECT_NO_THROW(
        kwin.set_answer("CaptureWorkspace", {.results = FakeKwin::raw_results(8, 8, 32, 5)}));
}

}  // namespace
}  // namespace vindara::testing
