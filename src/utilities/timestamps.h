#pragma once
// Time in the agent is Unix seconds (signed 64-bit, no leap seconds). Files
// hold it as RFC 3339 UTC text without a fraction ("2023-11-14T22:13:20Z").
// Every function here is stateless and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

// A proleptic Gregorian date. Year 0 exists and precedes year 1.
struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
    bool operator==(const CivilDate&) const = default;
};

// Seconds east of UTC (UTC+02:00 is 7200), daylight saving included.
// VINDARA_UTC_OFFSET_SECONDS, when it holds a signed decimal number, overrides
// the local time zone; 0 when the local breakdown fails.
std::int64_t local_utc_offset_seconds();

// Year-month-dayThour:minute:secondZ; the year has at least four characters,
// zero-filled after any sign ("-001", "0000", "10000").
std::string format_rfc3339_utc(std::int64_t unix_seconds);

// Unix seconds of an RFC 3339 timestamp; a fraction of a second is dropped and
// a numeric zone offset ("+02:00", "-05:00") is applied. None for any text
// that is not such a timestamp, or whose time does not fit 64 bits.
std::optional<std::int64_t> parse_rfc3339_utc(std::string_view text);

// Days since 1970-01-01 of a date (month 1..12, day 1..31; a day past the end
// of its month counts on into the next). None when the count does not fit
// 64 bits, which only happens for years beyond about ±2.5 * 10^16.
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The date of a day count; defined for every 64-bit count.
CivilDate civil_from_days(std::int64_t days);

}  // namespace vindara
