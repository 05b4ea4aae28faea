#include "sharing/share_card_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// A translation of the date line may name the date more than once, or not
// at all; each place it names it shows the date.
TEST(ShareCardDateLine, EveryPlaceholderOfTheTranslationShowsTheDate) {
    struct Case {
        AppLanguage language;
        const char* code;
        const char* translation;  // none: the built-in English text
        const char* want;
    };
    const Case cases[] = {
        {AppLanguage::English, "en", nullptr, "Created Mar 7, 2026"},
        {AppLanguage::German, "de", "Erstellt %@", "Erstellt Mar 7, 2026"},
        {AppLanguage::French, "fr", "Créé le %@ (%@)", "Créé le Mar 7, 2026 (Mar 7, 2026)"},
        {AppLanguage::Spanish, "es", "%@%@%@", "Mar 7, 2026Mar 7, 2026Mar 7, 2026"},
        {AppLanguage::Croatian, "hr", "Stvoreno", "Stvoreno"},
    };
    testing::TempDir locales("vindara-locales");
    std::filesystem::create_directories(locales.path() / "shared");
    testing::ScopedEnv env;
    env.set("VINDARA_LOCALES_DIR", locales.path().string());
    struct UsualLanguageAfter {
        ~UsualLanguageAfter() { set_app_language(AppLanguage::System); }
    } usual_language_after;

    ShareRecord record;
    record.created_at = share_time_from_seconds(1772841600);  // Mar 7, 2026, 00:00 UTC
    record.expires_at = share_time_from_seconds(1772841600 + 86400);
    const ShareTime now = share_time_from_seconds(1772841600 + 3600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        if (c.translation)
            std::ofstream(locales.path() / "shared" / (std::string(c.code) + ".strings"))
                << "\"shares.meta.created\" = \"" << c.translation << "\";\n";
        set_app_language(c.language);
        EXPECT_EQ(share_card_date_line(record, now, 0), c.want);
    }
}

// Rows 200 high, 12 apart, under a margin of 16: row r starts at 16 + 212 r.
TEST(ShareCardRows, TheRowsWithinAScreenOfTheVisiblePartAreBuilt) {
    struct Case {
        const char* label;
        std::size_t rows;
        double offset;
        double page;
        CardRowRange want;
    };
    const Case cases[] = {
        {"at the top: the screen and the one below", 100, 0, 500, {0, 5}},
        {"in the middle: a screen above too", 100, 2120, 500, {7, 15}},
        {"at the end", 100, 20700, 500, {95, 100}},
        {"a list shorter than a screen", 2, 0, 500, {0, 2}},
        {"past the end, as a shrinking list may be", 10, 5000, 500, {10, 10}},
        {"no size yet", 100, 0, 0, {0, 0}},
        {"no rows", 0, 0, 500, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CardRowRange got = share_card_rows_near(c.rows, 200, 12, 16, c.offset, c.page);
        EXPECT_EQ(got.first, c.want.first);
        EXPECT_EQ(got.end, c.want.end);
        // Whatever is visible is built.
        if (c.page > 0 && c.rows > 0 && c.offset < 16 + 212.0 * double(c.rows)) {
            EXPECT_LE(16 + 212.0 * double(got.first), std::max(c.offset, 16.0));
            EXPECT_GE(16 + 212.0 * double(got.end),
                      std::min(c.offset + c.page, 16 + 212.0 * double(c.rows)));
        }
    }
}

TEST(ShareCardRows, AStandInIsAsHighAsTheRowsAndSpacesItReplaces) {
    EXPECT_EQ(share_card_rows_height(0, 200, 12), 0);
    // One row and the space after it, less the space the list puts after
    // the stand-in itself.
    EXPECT_EQ(share_card_rows_height(1, 200, 12), 200);
    EXPECT_EQ(share_card_rows_height(3, 200, 12), 3 * 212 - 12);
}

}  // namespace
}  // namespace vindara
