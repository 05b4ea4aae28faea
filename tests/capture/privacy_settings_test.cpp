#include "capture/privacy_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stub_programs.h"

namespace vindara {
namespace {

using testing::StubCall;
using testing::StubPrograms;

TEST(PrivacySettings, OpensTheSettingsThroughXdgOpen) {
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    stubs.add("xdg-open");
    open_privacy_settings();
    EXPECT_EQ(stubs.wait_for_calls(1), (std::vector<StubCall>{{"xdg-open", {"settings://"}}}));
}

TEST(PrivacySettings, MissingOpenerIsIgnoredSilently) {
    // No stub is added here, so no program named xdg-open can be found on the path.
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    ::testing::internal::CaptureStderr();
    open_privacy_settings();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(stubs.calls().empty());
}

}  // namespace
}  // namespace vindara
