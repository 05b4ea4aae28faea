/*
 * Maps a failed share request to one ShareError kind and turns that kind into localized title,
 * message and diagnostic text. share_error_from_request sorts the request error by its variant:
 * HTTP refusals go through share_error_from_http, transport failures pick a network or service
 * outage, and any other alternative becomes InvalidResponse. Uploads and deletes are worded
 * separately. The delete functions reuse share_error_message for only a few kinds.
 */
#include "sharing/share_errors.h"

#include "utilities/l10n.h"
#include "utilities/text.h"

namespace vindara {
namespace {

// Gives the bare enumerator name used at the start of each debug line.
std::string_view kind_name(ShareErrorKind kind) {
    switch (kind) {
        case ShareErrorKind::DeviceNotRecognised:
            return "DeviceNotRecognised";
        case ShareErrorKind::StoragePaused:
            return "StoragePaused";
        case ShareErrorKind::Encoding:
            return "Encoding";
        case ShareErrorKind::TooLarge:
            return "TooLarge";
        case ShareErrorKind::UploadFailed:
            return "UploadFailed";
        case ShareErrorKind::NetworkUnavailable:
            return "NetworkUnavailable";
        case ShareErrorKind::ServiceUnavailable:
            return "ServiceUnavailable";
        case ShareErrorKind::InvalidResponse:
            return "InvalidResponse";
    }
    // Reached only for a value outside the listed enumerators, which is then named as
    // UploadFailed.
    return "UploadFailed";
}

}  // namespace

// The checks run in order, so a service code beginning "device_" wins over any status. For
// example, 413 with "device_x" gives DeviceNotRecognised, while 400 with "payload_too_large" gives
// TooLarge at the 10 MB limit.
ShareError share_error_from_http(std::uint16_t status,
                                 const std::optional<std::string>& error_code) {
    // "device" alone is not a device code: the prefix needs its underscore.
    if (error_code && error_code->size() >= 7 && error_code->starts_with("device_")) {
        return ShareError::of(ShareErrorKind::DeviceNotRecognised);
    }
    if (status == 413 || error_code == "payload_too_large") {
        return ShareError::too_large(kShareLimitMegabytes);
    }
    if (status == 503 || error_code == "storage_unavailable") {
        return ShareError::of(ShareErrorKind::StoragePaused);
    }
    // These two gateway statuses are matched by status alone, with no error code.
    if (status == 502 || status == 504) return ShareError::of(ShareErrorKind::ServiceUnavailable);
    // Any other refusal keeps its status and the service's code, for example 500 with no code, so
    // the debug text can show both.
    return ShareError::upload_failed(status, error_code);
}

ShareError share_error_from_request(const ShareRequestError& error) {
    if (const auto* http = std::get_if<ShareHttpError>(&error)) {
        return share_error_from_http(http->status, http->error_code);
    }
    if (const auto* transport = std::get_if<ShareTransportError>(&error)) {
        // An upload that cannot reach the service is the service's outage; a
        // delete that cannot reach it is the user's connection.
        return ShareError::of(transport->kind == ShareTransportKind::NoConnection
                                  ? ShareErrorKind::NetworkUnavailable
                                  : ShareErrorKind::ServiceUnavailable);
    }
    // Any alternative that is neither an HTTP refusal nor a transport failure means an answer
    // arrived but could not be used.
    return ShareError::of(ShareErrorKind::InvalidResponse);
}

// Only TooLarge and ServiceUnavailable have their own titles; TooLarge puts its max_mb value, such
// as 10, into the text. Every other kind shares the upload-failed title.
std::string share_error_title(const ShareError& error) {
    switch (error.kind) {
        case ShareErrorKind::TooLarge:
            return tr_with_args("share.error.tooLarge.title", {std::to_string(error.max_mb)});
        case ShareErrorKind::ServiceUnavailable:
            return tr("share.error.serviceUnavailable.title");
        default:
            return tr("share.error.uploadFailed.title");
    }
}

// Every kind has a message, so the optional is never empty here; share_delete_error_message is
// what can return none.
std::optional<std::string> share_error_message(const ShareError& error) {
    switch (error.kind) {
        case ShareErrorKind::DeviceNotRecognised:
            return tr("share.error.deviceNotRecognised");
        case ShareErrorKind::StoragePaused:
            return tr("share.error.storagePaused");
        case ShareErrorKind::Encoding:
            return tr("error.encode");
        case ShareErrorKind::TooLarge:
            return tr_with_args("share.error.tooLarge", {std::to_string(error.max_mb)});
        case ShareErrorKind::UploadFailed:
            return tr("share.error.uploadFailed");
        case ShareErrorKind::NetworkUnavailable:
            return tr("share.error.network");
        case ShareErrorKind::ServiceUnavailable:
            return tr("share.error.serviceUnavailable");
        case ShareErrorKind::InvalidResponse:
            return tr("share.error.invalidResponse");
    }
    // Reached only for a kind outside the enumerators.
    return tr("share.error.uploadFailed");
}

// StoragePaused is shown as the service being unavailable, because a paused store refuses deletes
// too.
std::string share_delete_error_title(const ShareError& error) {
    switch (error.kind) {
        case ShareErrorKind::ServiceUnavailable:
        case ShareErrorKind::StoragePaused:
            return tr("share.error.serviceUnavailable.title");
        default:
            return tr("shares.deleteFailed");
    }
}

// Only these three kinds have words that fit a delete, so their upload messages are reused.
std::optional<std::string> share_delete_error_message(const ShareError& error) {
    switch (error.kind) {
        case ShareErrorKind::NetworkUnavailable:
        case ShareErrorKind::DeviceNotRecognised:
        case ShareErrorKind::InvalidResponse:
            return share_error_message(error);
        default:
            // The upload's words (a size limit, paused uploads, "your
            // screenshot is saved") do not fit a delete; the title says it.
            return std::nullopt;
    }
}

// Kinds other than TooLarge and UploadFailed give only their name. For example, upload_failed(500,
// nullopt) gives "UploadFailed { status: 500, reason: None }".
std::string share_error_debug_fmt(const ShareError& error) {
    std::string text(kind_name(error.kind));
    if (error.kind == ShareErrorKind::TooLarge) {
        text += " { max_mb: " + std::to_string(error.max_mb) + " }";
    } else if (error.kind == ShareErrorKind::UploadFailed) {
        text += " { status: " + std::to_string(error.status) + ", reason: ";
        text += error.reason ? "Some(\"" + escape_for_diagnostics(*error.reason) + "\")" : "None";
        text += " }";
    }
    return text;
}

}  // namespace vindara
