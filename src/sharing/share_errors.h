#pragma once
// ShareError: the one failure the share upload and delete jobs hand to the
// user interface, with its title (toast, alert title), message (alert body)
// and debug text (the diagnostic line).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sharing/share_client.h"

namespace vindara {

// The service's refusals are reported against a 10 MB limit.
inline constexpr std::uint32_t kShareLimitMegabytes = 10;

enum class ShareErrorKind : std::uint8_t {
    DeviceNotRecognised,  // the service's code begins with "device_"
    StoragePaused,        // 503, or "storage_unavailable"
    Encoding,             // the image did not encode for upload
    TooLarge,             // 413, or "payload_too_large"
    UploadFailed,         // any other refusal
    NetworkUnavailable,   // a delete got no answer short of its time limit
    ServiceUnavailable,   // 502/504, an upload with no answer, a delete past its limit
    InvalidResponse,      // a success answer that cannot be used
};

struct ShareError {
    ShareErrorKind kind = ShareErrorKind::UploadFailed;
    std::uint32_t max_mb = 0;           // TooLarge only
    std::uint16_t status = 0;           // UploadFailed only
    std::optional<std::string> reason;  // UploadFailed only: the service's code

    static ShareError of(ShareErrorKind kind) { return ShareError{kind, 0, 0, std::nullopt}; }
    static ShareError too_large(std::uint32_t max_mb) {
        return ShareError{ShareErrorKind::TooLarge, max_mb, 0, std::nullopt};
    }
    static ShareError upload_failed(std::uint16_t status, std::optional<std::string> reason) {
        return ShareError{ShareErrorKind::UploadFailed, 0, status, std::move(reason)};
    }
    bool operator==(const ShareError&) const = default;
};

ShareError share_error_from_http(std::uint16_t status,
                                 const std::optional<std::string>& error_code);
ShareError share_error_from_request(const ShareRequestError& error);

std::string share_error_title(const ShareError& error);
std::optional<std::string> share_error_message(const ShareError& error);
// The title and body of the alert after a failed delete, which never speaks
// of an upload: the service being unavailable and a missing connection keep
// their own words, every other refusal is "Couldn't delete the share".
std::string share_delete_error_title(const ShareError& error);
std::optional<std::string> share_delete_error_message(const ShareError& error);

// "TooLarge { max_mb: 10 }", "UploadFailed { status: 500, reason: Some(\"x\") }"
// or the bare variant name. The reason is escaped, control characters
// included, so a service's code can never start a new diagnostic line.
std::string share_error_debug_fmt(const ShareError& error);

}  // namespace vindara
