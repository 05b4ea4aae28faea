#pragma once
// The share service client: one upload (with one immediate retry) or one
// delete, on a share worker thread. It keeps no state between requests but
// the boundary sequence number.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sharing/device_identity.h"
#include "utilities/json.h"
#include "utilities/result.h"

namespace vindara {

inline constexpr std::chrono::milliseconds kShareRequestTimeout{30'000};
inline constexpr std::size_t kMaxShareIdLength = 128;
inline constexpr std::size_t kMaxShareUrlLength = 2048;
// Error answers longer than this carry no error code worth reading.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

struct ShareClient {
    std::string api_base_url;  // without any trailing "/"
    std::string app_version;   // sent as X-App-Version
    std::unique_ptr<DeviceProver> prover;
    std::chrono::milliseconds request_timeout = kShareRequestTimeout;
};

struct ShareUploadForm {
    std::string installation_id;
    std::string version;
    std::optional<std::uint32_t> expires_in_days;  // 1 to 7 when set
};

struct UploadedShare {
    std::string id;
    std::string url;
    std::string expires_at_text;  // the raw "expiresAt"; empty when absent
    bool operator==(const UploadedShare&) const = default;
};

enum class ShareTransportKind {
    NoConnection,    // a delete could not connect at all
    ExchangeFailed,  // an upload got no answer (its reason was printed), or a
                     // delete's connection failed after it was made
    TimedOut,        // either request ran past its time limit
};

struct ShareTransportError {
    ShareTransportKind kind;
    bool operator==(const ShareTransportError&) const = default;
};

// The service answered with a status the request does not accept.
struct ShareHttpError {
    std::uint16_t status = 0;
    std::optional<std::string> error_code;  // uploads only
    bool operator==(const ShareHttpError&) const = default;
};

// A success answer without "id" or "url", or a share id that cannot name a
// share on the service.
struct ShareInvalidResponse {
    bool operator==(const ShareInvalidResponse&) const = default;
};

using ShareRequestError = std::variant<ShareTransportError, ShareHttpError, ShareInvalidResponse>;

enum class UploadRetry { Retry, Final };

// Removes every trailing "/" and makes the service's challenge prover.
ShareClient share_client_new(std::string_view api_base_url, std::string_view app_version);

Result<UploadedShare, ShareRequestError> upload_share(const ShareClient& client,
                                                      std::string_view image,
                                                      const ShareUploadForm& form,
                                                      std::string_view idempotency_key);

// 204 and 404 (already gone) count as deleted.
Result<Unit, ShareRequestError> delete_share_request(
    std::string_view api_base_url, std::string_view share_id, std::string_view installation_id,
    std::chrono::milliseconds timeout = kShareRequestTimeout);

// Share ids come back from the service and are kept in the history file;
// only 1 to 128 of A-Z, a-z, 0-9, "_" and "-" can name a share.
bool is_valid_share_id(std::string_view share_id);

// The delete URL, with the id as one percent-encoded path segment; none for
// an id that is not valid, so no id can reach another path or add a query.
std::optional<std::string> share_delete_url(std::string_view api_base_url,
                                            std::string_view share_id);

UploadRetry classify_upload_failure(const ShareRequestError& error, unsigned attempts_made);

// "vindara-", the time in nanoseconds (16 hex digits), the process id (8) and
// a process-wide sequence number (at least 8), upper-case, joined by "-".
std::string make_share_boundary();

std::vector<std::pair<std::string, std::string>> share_form_fields(
    const ShareUploadForm& form, const std::optional<DeviceProof>& proof);

std::string build_share_multipart_body(const ShareUploadForm& form, std::string_view image,
                                       const std::optional<DeviceProof>& proof,
                                       std::string_view boundary);

// The wanted top-level string members of an answer that is one JSON object,
// by name: any white space and member order; a repeated member keeps its last
// value, and one whose value is not a string counts as absent. None for text
// that is not UTF-8 or not one JSON object, or that is nested deeper than an
// answer ever is.
using AnswerStrings = JsonStrings;
std::optional<AnswerStrings> read_answer_strings(std::string_view body,
                                                 std::initializer_list<std::string_view> keys);

// The string under the top-level "error" key of a JSON object; none for a
// body over kMaxErrorBodyBytes or nested deeper than a flat answer ever is.
std::optional<std::string> parse_error_code_field(std::string_view body);

// A share URL the agent may store, show and copy: printable ASCII, "https://"
// with a host, or "http://" to this machine only (127.x.x.x, localhost,
// [::1]); never a user part before the host.
bool is_valid_share_url(std::string_view url);

std::string trim_trailing_slashes(std::string_view url);

}  // namespace vindara
