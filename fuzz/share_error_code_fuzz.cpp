// The "error" code of a refused share request, parsed from any answer body,
// and its debug text, which must stay on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sharing/share_client.h"
#include "sharing/share_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto code = vindara::parse_error_code_field(body);
    const auto error = vindara::share_error_from_http(500, code);
    const auto reason = vindara::ShareError::upload_failed(400, std::string(body));
    for (const auto& e : {error, reason}) {
        for (char c : vindara::share_error_debug_fmt(e)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) std::abort();
        }
    }
    return 0;
}
