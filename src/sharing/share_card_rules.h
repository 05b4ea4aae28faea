#pragma once
// What a share card shows, decided without GTK: whether its copy and open
// buttons work, its date line, how cards fall into rows, and how a thumbnail
// covers its area.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sharing/share_history.h"

namespace vindara {

inline constexpr int kShareThumbnailAreaWidth = 216;
inline constexpr int kShareThumbnailAreaHeight = 144;
// Thumbnails are decoded to at most this size for the cards.
inline constexpr std::uint32_t kShareCardThumbnailMaxSide = 480;
inline constexpr std::size_t kShareCardsPerRow = 2;

// A record's status as the window treats it: "deleting" only while this
// process has the delete running (the ids in `deletes_in_flight`); a record
// left "deleting" on disk by a process that ended mid-delete counts as
// uploaded again, so it can still be copied, opened and deleted.
ShareStatus effective_share_status(const ShareRecord& record,
                                   const std::set<std::string>& deletes_in_flight);

// Copy and open work only for an uploaded share that has not expired.
bool is_share_card_active(ShareStatus effective_status, const ShareRecord& record, ShareTime now);

// "Mar 7, 2026": the local calendar date of `time` (seconds before 1970 count
// as 1970) with the English month abbreviation.
std::string format_share_card_date(ShareTime time, std::int64_t utc_offset_seconds);

// The date line: "Created <date>" before expiry, "Expired" from then on.
std::string share_card_date_line(const ShareRecord& record, ShareTime now,
                                 std::int64_t utc_offset_seconds);

// Indices of the records in rows of two, in list order; the last row may
// hold one.
std::vector<std::vector<std::size_t>> share_card_rows(std::size_t record_count);

// The rows worth building in a list of `row_count` rows of equal height
// `row_height`, `spacing` apart under a top `margin`, whose visible part
// starts `offset` from the list's top and is `page` high: those within a
// screen above or below it, so a scroll of up to a screen finds its rows
// built. Rows [first, end).
struct CardRowRange {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const CardRowRange&) const = default;
};
CardRowRange share_card_rows_near(std::size_t row_count, double row_height, double spacing,
                                  double margin, double offset, double page);
// The height standing in for `rows` rows not built, so the rows that are
// built sit where they would in the whole list: each row and the spacing
// after it, less the spacing the list puts after the stand-in itself; 0
// for none.
int share_card_rows_height(std::size_t rows, int row_height, int spacing);

// How a thumbnail of `image_width` x `image_height` covers an area of
// `width` x `height` at `scale_factor` device pixels per pixel: scaled by
// `scale` (the larger of the two ratios, so the overflow is cut off) and
// centred at (`x`, `y`). `nearest` holds when the image lands at its own
// pixel size on the device, so that no filtering is needed.
struct ThumbnailPlacement {
    double scale = 1.0;
    double x = 0.0;
    double y = 0.0;
    bool nearest = false;
};
// None when the area or the image is empty.
std::optional<ThumbnailPlacement> place_share_thumbnail(int width, int height, int scale_factor,
                                                        int image_width, int image_height);

}  // namespace vindara
