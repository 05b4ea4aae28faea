/*
 * Checks the handle tokens and the D-Bus object paths built for desktop portal requests and
 * sessions.
 */
#include "utilities/portal_paths.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vindara {
namespace {

TEST(PortalTokens, AreSixteenCharactersFromTheFixedAlphabet) {
    // The expected text implies that values of 62 and over wrap round the 62-character alphabet:
    // 0, 62 and 124 all give A, and 255 gives H.
    EXPECT_EQ(make_handle_token({0, 25, 26, 51, 52, 61, 62, 124, 255, 200}), "vndra_AZaz09AAHO");
    for (int i = 0; i < 50; ++i) {
        const std::string token = make_handle_token();
        ASSERT_EQ(token.size(), 16u);
        EXPECT_EQ(token.substr(0, 6), "vndra_");
        for (char c : token.substr(6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(make_handle_token(), make_handle_token());
}

TEST(PortalPaths, NameTheCallerWithoutColonAndWithUnderscores) {
    EXPECT_EQ(portal_request_path(":1.42", "vndra_abc"),
              "/org/freedesktop/portal/desktop/request/1_42/vndra_abc");
    EXPECT_EQ(portal_session_path(":1.7.3", "vndra_s"),
              "/org/freedesktop/portal/desktop/session/1_7_3/vndra_s");
}

}  // namespace
}  // namespace vindara
