/*
 * Table tests for unite and intersect on PixelBox, checking both argument orders in each case.
 */
#include "utilities/geometry.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

// Going by the cases, a box is x, y, width, height: {0,0,10,10} and {5,5,10,10} unite to
// {0,0,15,15} and overlap in {5,5,5,5}; boxes that only touch share nothing; a box with a width or
// height of zero or less adds nothing to a union, and an empty result equals a default box.
TEST(PixelBoxes, UniteAndIntersect) {
    struct Case {
        const char* what;
        PixelBox a, b;
        PixelBox united, common;
    };
    const Case cases[] = {
        {"overlapping", {0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 15, 15}, {5, 5, 5, 5}},
        {"apart", {0, 0, 2, 2}, {10, 20, 3, 4}, {0, 0, 13, 24}, {}},
        {"touching edges share nothing", {0, 0, 5, 5}, {5, 0, 5, 5}, {0, 0, 10, 5}, {}},
        {"one inside the other", {-4, -4, 20, 20}, {1, 2, 3, 4}, {-4, -4, 20, 20}, {1, 2, 3, 4}},
        // An empty box adds nothing, wherever it lies.
        {"empty first", {100, 100, 0, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}, {}},
        {"empty second", {1, 2, 3, 4}, {-50, -50, 7, -1}, {1, 2, 3, 4}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unite(c.a, c.b), c.united) << c.what;
        // Each case is also checked with the arguments swapped, so both operations must not depend
        // on order.
        EXPECT_EQ(unite(c.b, c.a), c.united) << c.what;
        EXPECT_EQ(intersect(c.a, c.b), c.common) << c.what;
        EXPECT_EQ(intersect(c.b, c.a), c.common) << c.what;
    }
}

}  // namespace
}  // namespace vindara
