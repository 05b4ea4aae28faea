// Times read from files and from the share service pass through the RFC 3339
// parser; any text must give a time or none, with no overflow on the way, and
// every accepted time must format and parse back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utilities/panic.h"
#include "utilities/timestamps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seconds = vindara::parse_rfc3339_utc(text);
    if (seconds) {
        const std::string written = vindara::format_rfc3339_utc(*seconds);
        VINDARA_ASSERT(vindara::parse_rfc3339_utc(written) == seconds,
                       "formatted time does not parse back: " + written);
    }
    return 0;
}
