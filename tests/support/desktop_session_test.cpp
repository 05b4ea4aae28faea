/*
 * Checks require_programs' message for a list with one present program and two missing ones, one a
 * bare name and one an absolute path. It expects one error that names the service, each missing
 * program with its package, and the install script, and that leaves out the present program's
 * package. A list of present programs alone must not throw.
 */
#include "support/desktop_session.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vindara::testing {
namespace {

TEST(RequirePrograms, NamesEveryMissingProgramWithItsPackage) {
    const RequiredProgram programs[] = {{"sh", "dash"},
                                        {"vindara-no-such-program", "vindara-missing-one"},
                                        {"/nonexistent/vindara-daemon", "vindara-missing-two"}};
    try {
        require_programs("The test service", programs);
        // Reached only when no exception was thrown.
        FAIL() << "missing programs were not reported";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("The test service cannot start"), std::string::npos) << text;
        EXPECT_NE(text.find("vindara-no-such-program (package vindara-missing-one)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("/nonexistent/vindara-daemon (package vindara-missing-two)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("scripts/install-deps"), std::string::npos) << text;
        // "sh" is expected on PATH, so its package must not appear in the message.
        EXPECT_EQ(text.find("dash"), std::string::npos) << text;
    }
    const RequiredProgram present[] = {{"sh", "dash"}};
    EXPECT_NO_THROW(require_programs("The test service", present));
}

}  // namespace
}  // namespace vindara::testing
