// The share history file as a user or another program may have left it. The
// reader must refuse exactly what a full JSON parser refuses, and every
// record it keeps must survive a save and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "sharing/share_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto records = vindara::parse_share_history_text(text);
    const auto reference = nlohmann::json::parse(text, nullptr, false);
    // nlohmann stops reading at a NUL byte; JSON never holds one raw, so any
    // text with one must be refused whatever the reference says.
    const bool is_array = text.find('\0') == std::string_view::npos && !reference.is_discarded() &&
                          reference.is_array();
    if (records.has_value() != is_array) std::abort();
    if (!records) return 0;
    const auto again = vindara::parse_share_history_text(vindara::serialize_share_history(*records));
    if (!again || *again != *records) std::abort();
    return 0;
}
