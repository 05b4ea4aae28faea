// Lines of the pending events file come from disk and may be anything. Every
// line must give an event or none; an accepted event must write a line that
// reads back as the same event, and whatever is written stays one line that
// the line cap accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/pending_event.h"
#include "utilities/panic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto event = vindara::parse_pending_event(line);
    if (!event) return 0;
    const std::string written = vindara::serialize_pending_event(*event);
    VINDARA_ASSERT(written.find('\n') == std::string::npos, "a written event spans lines");
    // The compact form is never longer than an accepted line (extra keys and
    // needless escapes go), so the line cap cannot refuse it.
    const auto again = vindara::parse_pending_event(written);
    VINDARA_ASSERT(again.has_value(), "a written event does not read back");
    VINDARA_ASSERT(*again == *event, "a written event reads back different");
    return 0;
}
