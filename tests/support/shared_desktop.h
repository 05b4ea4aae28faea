#pragma once
// A fixture whose real desktop services serve every case of a test program:
// `Desktop` (a record that starts them in its constructor) is made once, in
// SetUpTestSuite, since starting the services is what takes time. When it
// cannot start, every case fails with the reason it threw.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

namespace vindara::testing {

template <typename Desktop>
class SharedDesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            desktop_ = std::make_unique<Desktop>();
        } catch (const std::exception& error) {
            problem_ = error.what();
        }
    }
    static void TearDownTestSuite() { desktop_.reset(); }
    void SetUp() override { ASSERT_TRUE(desktop_) << problem_; }

    static Desktop& desktop() { return *desktop_; }

  private:
    static inline std::unique_ptr<Desktop> desktop_;
    static inline std::string problem_;
};

}  // namespace vindara::testing
