/*
 * Builds and runs share uploads and deletes on worker threads. share_upload_thread takes the
 * creation time. prepare_share_upload encodes the image and fixes the installation id, expiry and
 * idempotency key. run_share_upload sends it and accepts the answer only when
 * share_record_from_upload can turn it into a ShareRecord. Each thread function sends exactly one
 * result through its Sender.
 */
#include "sharing/share_jobs.h"

#include <utility>

#include "telemetry/analytics_client.h"
#include "telemetry/installation_id.h"
#include "utilities/image_resize.h"
#include "utilities/png_encoding.h"
#include "utilities/timestamps.h"
#include "utilities/version.h"

namespace vindara {

std::optional<std::uint32_t> share_expiry_days(const AppSettings& settings) {
    // A missing setting or any value of zero or below means no expiry. Larger values are clamped
    // to kMaxShareExpiryDays.
    const std::int64_t days = settings_get_int(settings, "shareExpirationDays", 0);
    if (days <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(days, kMaxShareExpiryDays));
}

std::optional<ShareUploadJob> prepare_share_upload(RgbaImage image, const AppSettings& settings,
                                                   ShareTime created_at) {
    // Any value other than "jpeg", including a missing one, selects PNG.
    const ImageFormat format = settings_get_string(settings, "uploadFormat") == "jpeg"
                                   ? ImageFormat::Jpeg
                                   : ImageFormat::Png;
    auto encoded = encode_capture_image(image, format);
    if (!encoded) return std::nullopt;

    ShareUploadJob job;
    job.image = std::move(image);
    job.encoded = std::move(*encoded);
    // Stored (and saved) here, before any request, so that the first upload
    // and every later upload or delete name the same installation.
    job.installation_id = installation_id_from_settings(settings);
    job.expires_in_days = share_expiry_days(settings);
    // Drawn once per job, so every attempt to send this same job carries the same key.
    job.idempotency_key = generate_installation_id();
    job.created_at = created_at;
    job.format = format;
    return job;
}

std::optional<std::vector<std::uint8_t>> make_share_thumbnail(const RgbaImage& image) {
    const ImageSize size = fit_within(image.width, image.height, kShareThumbnailMaxSide);
    std::optional<ImageBytes> png;
    // The image is re-encoded unscaled when it already fits within kShareThumbnailMaxSide, and
    // only resized otherwise.
    if (size.width == image.width && size.height == image.height)
        png = encode_png(image);
    else
        png = encode_png(resize_lanczos3(image, size));
    if (!png) return std::nullopt;
    return std::vector<std::uint8_t>(png->begin(), png->end());
}

std::optional<ShareRecord> share_record_from_upload(const UploadedShare& uploaded,
                                                    std::optional<std::vector<std::uint8_t>> thumbnail,
                                                    ShareTime created_at) {
    // The id becomes part of a request path and the url is copied and opened:
    // an answer that could do harm there is not kept.
    if (!is_valid_share_id(uploaded.id)) return std::nullopt;
    // The url is refused as empty before it is checked with is_storable_share_url.
    if (uploaded.url.empty() || !is_storable_share_url(uploaded.url)) return std::nullopt;
    const auto expires = parse_rfc3339_utc(uploaded.expires_at_text);
    // An expiry that is missing or not RFC 3339 UTC makes the whole answer invalid, not just a
    // record without an expiry.
    if (uploaded.expires_at_text.empty() || !expires) return std::nullopt;
    return ShareRecord{uploaded.id,  uploaded.url, std::move(thumbnail),
                       created_at,   share_time_from_seconds(*expires), ShareStatus::Uploaded};
}

ShareUploadResult run_share_upload(const ShareUploadJob& job, const AppSettings& settings) {
    // The event is tracked before any encoding, so failed shares are counted too.
    track_event(make_analytics_client(), "share_started");
    ImageBytes fresh;
    const ImageBytes* bytes = &job.encoded;
    // An empty encoding in the job means encode again here from the kept image, in the job's
    // format.
    if (bytes->empty()) {
        auto encoded = encode_capture_image(job.image, job.format);
        if (!encoded) return Unexpected(ShareError::of(ShareErrorKind::Encoding));
        fresh = std::move(*encoded);
        bytes = &fresh;
    }
    // A thumbnail that fails to encode only leaves the record without one; the upload still goes
    // ahead.
    auto thumbnail = make_share_thumbnail(job.image);

    const ShareUploadForm form{job.installation_id, std::string(kVersion), job.expires_in_days};
    const ShareClient client = share_client_new(settings_api_base_url(settings), kVersion);
    auto uploaded = upload_share(
        client, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        form, job.idempotency_key);
    if (!uploaded) return Unexpected(share_error_from_request(uploaded.error()));

    auto record = share_record_from_upload(*uploaded, std::move(thumbnail), job.created_at);
    // A successful request with an answer that fails the checks above is reported as
    // InvalidResponse.
    if (!record) return Unexpected(ShareError::of(ShareErrorKind::InvalidResponse));
    return std::move(*record);
}

ShareDeleteResult run_share_delete(std::string_view share_id, std::string_view installation_id,
                                   const AppSettings& settings) {
    const std::string base = trim_trailing_slashes(settings_api_base_url(settings));
    auto deleted = delete_share_request(base, share_id, installation_id);
    if (!deleted) return Unexpected(share_error_from_request(deleted.error()));
    // Success carries no value, and a failed request is mapped through share_error_from_request.
    return Unit{};
}

void share_upload_thread(Sender<ShareUploadResult> sender, RgbaImage image) {
    // The time is taken before encoding, and the same value becomes the record's creation time.
    const ShareTime created_at = std::chrono::system_clock::now();
    const AppSettings& settings = shared_settings();
    auto job = prepare_share_upload(std::move(image), settings, created_at);
    if (!job) {
        // The only way prepare_share_upload fails is encoding, so that failure is reported as an
        // Encoding error.
        sender.send(Unexpected(ShareError::of(ShareErrorKind::Encoding)));
        return;
    }
    sender.send(run_share_upload(*job, settings));
}

void share_delete_thread(Sender<ShareDeleteResult> sender, ShareRecord record,
                         std::string installation_id) {
    // Only the record's id is used for the delete.
    sender.send(run_share_delete(record.id, installation_id, shared_settings()));
}

}  // namespace vindara
