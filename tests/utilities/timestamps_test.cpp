/*
 * Tests the conversions between Unix seconds, civil dates and RFC 3339 UTC text, and the local UTC
 * offset. Formatting and parsing are checked on fixed cases, at both ends of the int64 range, and
 * by a round trip over a million days either side of the epoch. Parsing is checked both for the
 * lenient forms it accepts and for the texts it must reject. days_from_civil and civil_from_days
 * are checked to invert each other day by day. The offset tests change environment variables only
 * through EnvOverride, which restores them.
 */
#include "utilities/timestamps.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "utilities/env_override.h"

namespace vindara {
namespace {

// The int64 bounds serve both as the extreme seconds for formatting and parsing and as the extreme
// years or days for the civil conversions.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

using testing::EnvOverride;

TEST(Timestamps, FormatsUnixSecondsAsRfc3339Utc) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // -62167219200 is 719528 days of 86400 seconds before the epoch, which is 0000-01-01. Going
    // back 365 more days gives year -1, which is padded to four characters including the sign;
    // year 10000 simply takes five digits.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62167219200 - 365 * 86400, "-001-01-01T00:00:00Z"},  // year -1 is a common year
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds), c.text) << c.seconds;
}

TEST(Timestamps, FormatsTheExtremesOfTheRangeWithoutOverflow) {
    // Both ends must format (under UBSan any overflow aborts the test).
    EXPECT_EQ(format_rfc3339_utc(kMax), "292277026596-12-04T15:30:07Z");
    EXPECT_EQ(format_rfc3339_utc(kMin), "-292277022657-01-27T08:29:52Z");
}

TEST(Timestamps, ParsesAcceptedForms) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // Fractions are dropped, not rounded: ".999" still gives 20 seconds. A missing seconds field
    // gives 22:13:00, which is 1700000000 - 20. A 60th second rolls over to 22:14:00, which is
    // 1700000000 + 40.
    const Case cases[] = {
        {"2023-11-14T22:13:20Z", 1700000000},
        {"2023-11-14T22:13:20.999Z", 1700000000},
        {"2023-11-14T22:13:20ZZ", 1700000000},
        {"+2023-11-14T22:13:20Z", 1700000000},
        {"2023-11-14-07T22:13:20Z", 1700000000},
        {"2023-11-14T22:13:20:45Z", 1700000000},
        {"2023-11-14T22:13:20.5z", 1700000000},
        {"2023-11-14T22:13:20", 1700000000},
        {"2023-11-14T22:13Z", 1699999980},
        {"2023-11-14T22:13:60Z", 1700000040},
        {"1970-01-01T00:00:00Z", 0},
        {"-001-01-01T00:00:00Z", -62167219200 - 365 * 86400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rfc3339_utc(c.text), std::optional<std::int64_t>(c.seconds)) << c.text;
    }
}

TEST(Timestamps, AppliesZoneOffsets) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // The offset is subtracted from the local time. For example, +05:30 is 5.5 * 3600 = 19800
    // seconds. In the last case, 23:30 at -01:00 is 00:30 UTC on 2024-01-01, which is 1704067200 +
    // 1800.
    const Case cases[] = {
        // 22:13:20 two hours east of UTC is 20:13:20 UTC.
        {"2023-11-14T22:13:20+02:00", 1700000000 - 7200},
        {"2023-11-14T22:13:20-05:00", 1700000000 + 18000},
        {"2023-11-14T22:13:20.250+05:30", 1700000000 - 19800},
        {"2023-11-14T22:13:20+00:00", 1700000000},
        {"2023-11-14T22:13:20-00:00", 1700000000},
        {"2023-12-31T23:30:00-01:00", 1704069000},  // crosses into the next year
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rfc3339_utc(c.text), std::optional<std::int64_t>(c.seconds)) << c.text;
    }
}

// A day past the month's end carries into the next month. February 2024 has 29 days, so the 30th
// is March 1. February 2023 has 28 days, so the 31st is three days on, March 3.
TEST(Timestamps, DaysPastTheEndOfAMonthCountOn) {
    EXPECT_EQ(parse_rfc3339_utc("2024-02-30T00:00:00Z"), parse_rfc3339_utc("2024-03-01T00:00:00Z"));
    EXPECT_EQ(parse_rfc3339_utc("2023-02-31T00:00:00Z"), parse_rfc3339_utc("2023-03-03T00:00:00Z"));
}

// Although days past a month's end carry over, the day field still has to lie between 1 and 31.
// The hour has to be below 24 and the minute below 60, and the second may be 60 but not 61. A
// lower-case z is refused directly after the seconds even though it is accepted after a fraction.
TEST(Timestamps, RejectsTextsThatAreNotTimestamps) {
    const char* cases[] = {
        "",
        "2023-11-14 22:13:20Z",
        "2023-11-14t22:13:20Z",
        "2023-11-14T22:13:20z",
        "2023-00-14T22:13:20Z",
        "2023-13-14T22:13:20Z",
        "2023-11-00T22:13:20Z",
        "2023-11-32T22:13:20Z",
        "2023-11-14T24:13:20Z",
        "2023-11-14T22:60:20Z",
        "2023-11-14T22:13:61Z",
        "T22:13:20Z",
        "-11-14T22:13:20Z",
        "--2023-11-14T22:13:20Z",
        " 2023-11-14T22:13:20Z",
        "2023-11-14T22:13:20Z ",
        "2023-11-14T22Z",
        "2023-11T22:13:20Z",
        "2023-11-14T22:13:2x",
        // Offsets that are not +HH:MM / -HH:MM.
        "2023-11-14T22:13:20+2",
        "2023-11-14T22:13:20+0200",
        "2023-11-14T22:13:20+24:00",
        "2023-11-14T22:13:20+02:60",
        "2023-11-14T22:13:20+02:00:00",
        "2023-11-14T22:13:20+",
        // Numbers beyond 64 bits.
        "99999999999999999999-01-01T00:00:00Z",
        "2023-11-14T22:13:99999999999999999999Z",
    };
    for (const char* text : cases) EXPECT_EQ(parse_rfc3339_utc(text), std::nullopt) << text;
}

TEST(Timestamps, HugeYearsGiveNoneInsteadOfOverflowing) {
    // Each of these overflows some step (days, seconds or the offset) when
    // computed unchecked; UBSan aborts the test if one does.
    const char* cases[] = {
        "9223372036854775807-12-31T23:59:59Z", "-9223372036854775807-01-01T00:00:00Z",
        "292277026596-12-04T15:30:08Z",   // one second past the largest time
        "-292277022657-01-27T08:29:51Z",  // one second before the smallest
        "-292277022657-01-27T08:29:52+00:01",  "25252734927766554-01-01T00:00:00Z",
    };
    for (const char* text : cases) EXPECT_EQ(parse_rfc3339_utc(text), std::nullopt) << text;
    // The exact extremes still parse to kMax and kMin, so only values outside the range give none.
    // In the +00:01 case, the smallest time one minute east of UTC is below kMin.
    EXPECT_EQ(parse_rfc3339_utc("292277026596-12-04T15:30:07Z"), kMax);
    EXPECT_EQ(parse_rfc3339_utc("-292277022657-01-27T08:29:52Z"), kMin);
    // A year at either int64 bound gives none rather than an overflowing day count.
    EXPECT_EQ(days_from_civil(kMax, 12, 31), std::nullopt);
    EXPECT_EQ(days_from_civil(kMin, 1, 1), std::nullopt);
}

TEST(Timestamps, FormatAndParseRoundTripOverAMillionDaysEitherSide) {
    // A prime step walks through every time of day and both signs of year.
    for (std::int64_t t = -1'000'000LL * 86400; t <= 1'000'000LL * 86400; t += 86400 * 7 + 3607) {
        const std::string text = format_rfc3339_utc(t);
        ASSERT_EQ(parse_rfc3339_utc(text), t) << text;
    }
}

// The 719468 days before the epoch reach 0000-03-01. That is 60 days after 0000-01-01 (31 in
// January and 29 in the leap February), and 719528 - 60 = 719468.
TEST(Timestamps, CivilDaysConversions) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(2024, 2, 30), days_from_civil(2024, 3, 1));
    EXPECT_EQ(civil_from_days(11017), (CivilDate{2000, 3, 1}));
    EXPECT_EQ(civil_from_days(-719468), (CivilDate{0, 3, 1}));

    // Starting one day before the loop lets the first iteration compare against a real
    // predecessor.
    CivilDate previous = civil_from_days(-1'000'001);
    for (std::int64_t days = -1'000'000; days <= 1'000'000; ++days) {
        const CivilDate date = civil_from_days(days);
        ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days);
        // Consecutive days are consecutive dates.
        const bool next_day = date.day == previous.day + 1 && date.month == previous.month;
        const bool next_month =
            date.day == 1 &&
            (date.month == previous.month + 1 ||
             (date.month == 1 && previous.month == 12 && date.year == previous.year + 1));
        ASSERT_TRUE(next_day || next_month) << days;
        previous = date;
    }
    // Both ends of the range break down without overflow.
    const CivilDate top = civil_from_days(kMax);
    const CivilDate bottom = civil_from_days(kMin);
    EXPECT_GT(top.year, 25'000'000'000'000'000LL);
    EXPECT_LT(bottom.year, -25'000'000'000'000'000LL);
}

TEST(Timestamps, UtcOffsetOverride) {
    // The variable is unset first, so that local is the offset the zone gives, which every
    // rejected value must fall back to.
    EnvOverride env;
    env.unset("VINDARA_UTC_OFFSET_SECONDS");
    const std::int64_t local = local_utc_offset_seconds();
    struct Case {
        const char* value;
        std::int64_t offset;
    };
    // The value is read only as a bare decimal with an optional sign that fits in 64 bits.
    // Surrounding spaces, suffixes, a lone sign, overflow and non-digit bytes all fall back to the
    // zone's offset. No range check is applied, so 100000 is taken as given.
    const Case cases[] = {
        {"3600", 3600},
        {"+3600", 3600},
        {"-18000", -18000},
        {"100000", 100000},
        {"0", 0},
        {"", local},
        {" 3600", local},
        {"3600 ", local},
        {"3600s", local},
        {"+", local},
        {"99999999999999999999", local},
        {"\xff", local},
    };
    for (const auto& c : cases) {
        env.set("VINDARA_UTC_OFFSET_SECONDS", c.value);
        EXPECT_EQ(local_utc_offset_seconds(), c.offset) << c.value;
    }
}

TEST(Timestamps, UtcOffsetFollowsTheLocalTimeZone) {
    EnvOverride env;
    env.unset("VINDARA_UTC_OFFSET_SECONDS");
    env.set("TZ", "UTC");
    // tzset makes the C library reread TZ after each change, otherwise the previous zone would
    // still apply.
    tzset();
    EXPECT_EQ(local_utc_offset_seconds(), 0);
    // A zone without daylight saving, so the answer does not depend on the date.
    env.set("TZ", "<+0530>-5:30");
    tzset();
    EXPECT_EQ(local_utc_offset_seconds(), 19800);
}

}  // namespace
}  // namespace vindara
