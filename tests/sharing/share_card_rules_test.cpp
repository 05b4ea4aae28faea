#include "sharing/share_card_rules.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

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
