#pragma once
// Share upload and delete jobs. Each runs on a worker thread of its own and
// sends exactly one message over its channel, which a 100 ms main-loop timer
// of its starter drains. Nothing here touches GTK, the clipboard or the
// history file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "sharing/share_errors.h"
#include "sharing/share_history.h"
#include "utilities/channel.h"
#include "utilities/image_encoding.h"
#include "utilities/result.h"
#include "utilities/rgba_image.h"

namespace vindara {

// Thumbnails keep the longer side of a capture within this many pixels.
inline constexpr std::uint32_t kShareThumbnailMaxSide = 880;
// The service keeps a share for at most a week.
inline constexpr std::uint32_t kMaxShareExpiryDays = 7;

struct ShareUploadJob {
    RgbaImage image;
    ImageBytes encoded;           // the image as it is uploaded
    std::string installation_id;  // from the settings, created when missing
    std::string idempotency_key;  // new for every job
    std::optional<std::uint32_t> expires_in_days;  // 1 to 7
    ShareTime created_at{};
    ImageFormat format = ImageFormat::Png;  // JPEG when "uploadFormat" is exactly "jpeg"
};

using ShareUploadResult = Result<ShareRecord, ShareError>;
using ShareDeleteResult = Result<Unit, ShareError>;

// The days to ask the service to keep a share: none for a missing, non-numeric
// or non-positive "shareExpirationDays" (the service's default), else the
// value held to at most 7.
std::optional<std::uint32_t> share_expiry_days(const AppSettings& settings);

// Reads the share settings and encodes the image; none when it does not
// encode. Stores a new installation id first when there is none.
std::optional<ShareUploadJob> prepare_share_upload(RgbaImage image, const AppSettings& settings,
                                                   ShareTime created_at);

// Records "share_started", makes the thumbnail and uploads through the share
// client to the base URL the settings name now.
ShareUploadResult run_share_upload(const ShareUploadJob& job, const AppSettings& settings);

ShareDeleteResult run_share_delete(std::string_view share_id, std::string_view installation_id,
                                   const AppSettings& settings);

// The image itself, or brought down to 880 pixels on its longer side with a
// Lanczos3 filter, as an RGBA PNG; none when encoding fails.
std::optional<std::vector<std::uint8_t>> make_share_thumbnail(const RgbaImage& image);

// The record of a new share; none when the answer cannot be kept: an id the
// service could not have given, an empty url or one holding control
// characters, or an "expiresAt" that is not a timestamp.
std::optional<ShareRecord> share_record_from_upload(const UploadedShare& uploaded,
                                                    std::optional<std::vector<std::uint8_t>> thumbnail,
                                                    ShareTime created_at);

// Worker bodies: one message each, dropped when the receiver is gone.
void share_upload_thread(Sender<ShareUploadResult> sender, RgbaImage image);
void share_delete_thread(Sender<ShareDeleteResult> sender, ShareRecord record,
                         std::string installation_id);

}  // namespace vindara
