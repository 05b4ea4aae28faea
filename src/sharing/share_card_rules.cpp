#include "sharing/share_card_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "utilities/l10n.h"
#include "utilities/timestamps.h"

namespace vindara {

namespace {

// Indexed by month minus one, so months 1 to 12 map to these.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Floor division, so that the day of a local time before midnight UTC is right.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Truncating division rounds toward zero, so it is stepped down one when the remainder is
    // nonzero and the signs differ: -1 / 86400 gives 0, then -1, the day before 1970.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

ShareStatus effective_share_status(const ShareRecord& record,
                                   const std::set<std::string>& deletes_in_flight) {
    if (deletes_in_flight.contains(record.id)) return ShareStatus::Deleting;
    // A stored "deleting" with no delete running here reads as uploaded.
    if (record.status == ShareStatus::Deleting) return ShareStatus::Uploaded;
    return record.status;
}

bool is_share_card_active(ShareStatus effective_status, const ShareRecord& record, ShareTime now) {
    return effective_status == ShareStatus::Uploaded && now < record.expires_at;
}

std::string format_share_card_date(ShareTime time, std::int64_t utc_offset_seconds) {
    const std::int64_t local = share_time_seconds(time) + utc_offset_seconds;
    // The offset is added before dividing, so the day is the local one, not the UTC one.
    const CivilDate date = civil_from_days(floor_div(local, 86400));
    return std::string(kMonths[(date.month - 1) % 12]) + " " + std::to_string(date.day) + ", " +
           std::to_string(date.year);
}

std::string share_card_date_line(const ShareRecord& record, ShareTime now,
                                 std::int64_t utc_offset_seconds) {
    // From the expiry instant on, the date line shows "Expired" instead of the date.
    if (now >= record.expires_at) return tr("shares.expiredMeta");
    return tr_with_every("shares.meta.created",
                         format_share_card_date(record.created_at, utc_offset_seconds));
}

std::vector<std::vector<std::size_t>> share_card_rows(std::size_t record_count) {
    std::vector<std::vector<std::size_t>> rows;
    // With 5 records and rows of 2, this gives {0,1}, {2,3}, {4}; zero records give no rows.
    for (std::size_t first = 0; first < record_count; first += kShareCardsPerRow) {
        std::vector<std::size_t> row;
        for (std::size_t i = first; i < std::min(record_count, first + kShareCardsPerRow); ++i)
            row.push_back(i);
        rows.push_back(std::move(row));
    }
    return rows;
}

CardRowRange share_card_rows_near(std::size_t row_count, double row_height, double spacing,
                                  double margin, double offset, double page) {
    const double stride = row_height + spacing;
    if (row_count == 0 || stride <= 0 || page <= 0) return {};
    auto row_at = [&](double y) {
        const double row = std::floor((y - margin) / stride);
        // Clamping keeps y above the list at row 0 and y past its end at row_count.
        return std::size_t(std::clamp(row, 0.0, double(row_count)));
    };
    const std::size_t first = row_at(offset - page);
    // With stride 212, margin 16, offset 1000, page 500 and 20 rows: first = floor(484/212) = 2,
    // end = floor(1984/212)+1 = 10.
    const std::size_t end = std::min(row_count, row_at(offset + 2 * page) + 1);
    return {std::min(first, end), end};
}

int share_card_rows_height(std::size_t rows, int row_height, int spacing) {
    if (rows == 0) return 0;
    // Three rows of 200 with spacing 12 give 3*212-12 = 624.
    return std::max(0, int(rows) * (row_height + spacing) - spacing);
}

std::optional<ThumbnailPlacement> place_share_thumbnail(int width, int height, int scale_factor,
                                                        int image_width, int image_height) {
    if (width <= 0 || height <= 0 || image_width <= 0 || image_height <= 0) return std::nullopt;
    ThumbnailPlacement placement;
    // A 480x320 image in 216x144 gets scale 0.45 and x, y of 0.
    placement.scale = std::max(double(width) / image_width, double(height) / image_height);
    placement.x = (width - placement.scale * image_width) / 2.0;
    placement.y = (height - placement.scale * image_height) / 2.0;
    const double factor = std::max(scale_factor, 1);
    const double d = factor * placement.scale - 1.0;
    // With scale factor 2, a 432x288 image gets scale 0.5 and d = 0, so nearest holds.
    placement.nearest = std::fabs(image_width * d) < 1.0 && std::fabs(image_height * d) < 1.0;
    return placement;
}

}  // namespace vindara
