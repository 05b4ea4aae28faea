/*
 * Checks that settings_capture_options builds its options from the shared settings: includeCursor
 * and includeWindowShadow are read from their stored "true"/"false" strings, and
 * portalRestoreToken is copied as is. It also checks that keep_portal_restore_token writes a new
 * token back into those same settings.
 */
#include "app/capture_options.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vindara {
namespace {

TEST(CaptureOptions, ComeFromTheSettingsAndKeepANewTokenThere) {
    testing::TempHome home;
    const AppSettings& settings = shared_settings();
    settings_set_string(settings, "includeCursor", "true");
    settings_set_string(settings, "includeWindowShadow", "false");
    settings_set_string(settings, "portalRestoreToken", "8c5a7d5e-3c1b-4e0f-9a3e-2b6c1d0e4f7a");
    CaptureOptions options = settings_capture_options(settings);
    EXPECT_TRUE(options.include_cursor);
    EXPECT_FALSE(options.include_window_shadow);
    EXPECT_EQ(options.portal_restore_token, "8c5a7d5e-3c1b-4e0f-9a3e-2b6c1d0e4f7a");

    settings_set_string(settings, "includeCursor", "false");
    settings_set_string(settings, "includeWindowShadow", "true");
    // Once the key is removed, the token reads as nullopt rather than an empty string.
    settings_remove(settings, "portalRestoreToken");
    options = settings_capture_options(settings);
    EXPECT_FALSE(options.include_cursor);
    EXPECT_TRUE(options.include_window_shadow);
    EXPECT_EQ(options.portal_restore_token, std::nullopt);

    // The keep callback is still provided when no token is stored, so a first token can be saved.
    ASSERT_TRUE(options.keep_portal_restore_token);
    options.keep_portal_restore_token("0f1e2d3c-4b5a-4968-8776-655443322110");
    EXPECT_EQ(settings_get_string(settings, "portalRestoreToken"),
              "0f1e2d3c-4b5a-4968-8776-655443322110");
}

}  // namespace
}  // namespace vindara
