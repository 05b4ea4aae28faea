#include "utilities/timestamps.h"

#include <time.h>

#include <cstdio>
#include <limits>
#include <vector>

#include "utilities/text_checks.h"

namespace vindara {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Day count of 0000-03-01, the start of the era the algorithms count from.
constexpr std::int64_t kEpochShift = 719468;
constexpr std::int64_t kDaysPerEra = 146097;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Checked arithmetic: any overflow turns the whole computation into none.
struct Checked {
    std::optional<std::int64_t> value;

    static Checked of(std::int64_t v) { return Checked{v}; }
    Checked operator+(std::int64_t other) const {
        std::int64_t out;
        if (!value || __builtin_add_overflow(*value, other, &out)) return {};
        return {out};
    }
    Checked operator*(std::int64_t other) const {
        std::int64_t out;
        if (!value || __builtin_mul_overflow(*value, other, &out)) return {};
        return {out};
    }
};

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// "+HH:MM" or "-HH:MM" as seconds east of UTC.
std::optional<std::int64_t> parse_zone_offset(char sign, std::string_view digits) {
    if (digits.size() != 5 || digits[2] != ':') return std::nullopt;
    for (const std::size_t i : {0, 1, 3, 4}) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    }
    const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    const int minutes = (digits[3] - '0') * 10 + (digits[4] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return sign == '-' ? -seconds : seconds;
}

}  // namespace

std::int64_t local_utc_offset_seconds() {
    if (const auto text = env_utf8("VINDARA_UTC_OFFSET_SECONDS")) {
        if (const auto value = parse_signed_decimal(*text)) return *value;
    }
    struct timespec now {};
    std::int64_t seconds = 0;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec > 0) seconds = now.tv_sec;
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // The computing year begins in March, so February's leap day ends it.
    if (month <= 2) {
        if (__builtin_sub_overflow(year, 1, &year)) return std::nullopt;
    }
    const std::int64_t era = floor_div(year, 400);
    std::int64_t yoe = year % 400;  // 0..399, taken without era * 400, which can overflow
    if (yoe < 0) yoe += 400;
    const std::int64_t m = month;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (Checked::of(era) * kDaysPerEra + doe + -kEpochShift).value;
}

CivilDate civil_from_days(std::int64_t days) {
    // Shifting by the epoch offset would overflow near the top of the range;
    // the top era is computed from the unshifted count instead, so every
    // intermediate value fits 64 bits.
    std::int64_t era;
    std::int64_t doe;
    if (days > std::numeric_limits<std::int64_t>::max() - kEpochShift) {
        const std::int64_t base = floor_div(days, kDaysPerEra);
        const std::int64_t rest = days - base * kDaysPerEra + kEpochShift;  // under six eras
        era = base + rest / kDaysPerEra;
        doe = rest % kDaysPerEra;
    } else {
        const std::int64_t z = days + kEpochShift;
        era = floor_div(z, kDaysPerEra);
        doe = z - era * kDaysPerEra;  // 0..146096
    }
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // |era| < 2^64 / 146097, so era * 400 and the sums below stay in range.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

std::string format_rfc3339_utc(std::int64_t unix_seconds) {
    // Quotient and remainder taken apart, so the extremes of the range never
    // multiply back past the 64-bit limits.
    std::int64_t days = unix_seconds / kSecondsPerDay;
    std::int64_t s = unix_seconds % kSecondsPerDay;
    if (s < 0) {
        s += kSecondsPerDay;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    // The year takes at least four characters, sign included ("-001").
    const bool negative = date.year < 0;
    const unsigned long long magnitude = negative
                                             ? 0ULL - static_cast<unsigned long long>(date.year)
                                             : static_cast<unsigned long long>(date.year);
    std::string year = std::to_string(magnitude);
    const std::size_t width = negative ? 3 : 4;
    if (year.size() < width) year.insert(0, width - year.size(), '0');
    if (negative) year.insert(0, 1, '-');
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "-%02u-%02uT%02lld:%02lld:%02lldZ", date.month, date.day,
                  static_cast<long long>(s / 3600), static_cast<long long>(s % 3600 / 60),
                  static_cast<long long>(s % 60));
    return year + buffer;
}

std::optional<std::int64_t> parse_rfc3339_utc(std::string_view text) {
    const std::size_t t_at = text.find('T');
    if (t_at == std::string_view::npos) return std::nullopt;
    std::string_view date_part = text.substr(0, t_at);
    std::string_view time_part = text.substr(t_at + 1);

    // A leading "-" is the sign of the year, as format_rfc3339_utc writes
    // years before 0; without it every such time would be unreadable.
    bool negative_year = false;
    if (date_part.size() > 1 && date_part.front() == '-' && date_part[1] >= '0' &&
        date_part[1] <= '9') {
        negative_year = true;
        date_part.remove_prefix(1);
    }
    const auto date_pieces = split(date_part, '-');
    if (date_pieces.size() < 3) return std::nullopt;

    while (!time_part.empty() && time_part.back() == 'Z') time_part.remove_suffix(1);
    std::int64_t zone_offset = 0;
    const std::size_t sign_at = time_part.find_first_of("+-");
    if (sign_at != std::string_view::npos) {
        const auto offset = parse_zone_offset(time_part[sign_at], time_part.substr(sign_at + 1));
        if (!offset) return std::nullopt;
        zone_offset = *offset;
        time_part = time_part.substr(0, sign_at);
    }
    time_part = time_part.substr(0, time_part.find('.'));
    const auto time_pieces = split(time_part, ':');
    if (time_pieces.size() < 2) return std::nullopt;

    auto year = parse_signed_decimal(date_pieces[0]);
    const auto month = parse_signed_decimal(date_pieces[1]);
    const auto day = parse_signed_decimal(date_pieces[2]);
    const auto hour = parse_signed_decimal(time_pieces[0]);
    const auto minute = parse_signed_decimal(time_pieces[1]);
    const auto second = time_pieces.size() > 2 ? parse_signed_decimal(time_pieces[2])
                                               : std::optional<std::int64_t>(0);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (negative_year) year = -*year;  // plain digits that fit, so their negation does
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 ||
        *minute < 0 || *minute > 59 || *second < 0 || *second > 60) {
        return std::nullopt;
    }
    const auto days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    if (!days) return std::nullopt;
    const std::int64_t time_of_day = *hour * 3600 + *minute * 60 + *second;  // 0..86400
    // Before 1970 the day's start can lie below the 64-bit range while the
    // time itself does not; counting from the next midnight avoids that.
    const Checked local =
        *days < 0 ? Checked::of(*days + 1) * kSecondsPerDay + (time_of_day - kSecondsPerDay)
                  : Checked::of(*days) * kSecondsPerDay + time_of_day;
    return (local + -zone_offset).value;
}

}  // namespace vindara
