// Translation files come from disk and may hold anything; the parser must
// take every byte sequence without crashing and keep its own invariants.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utilities/l10n.h"
#include "utilities/panic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vindara::TranslationTable table = vindara::parse_strings_file(text);
    for (const auto& [key, value] : table) {
        // Keys and values are cut from single lines: no line feed in a key,
        // and unescaping only ever shortens a value.
        VINDARA_ASSERT(key.find('\n') == std::string::npos, "line feed in a key");
        VINDARA_ASSERT(key.size() + value.size() <= size, "entry longer than its input");
    }
    for (const auto& [key, value] : table) {
        (void)vindara::fill_placeholders(value, {key, "%@", "%d"});
    }
    return 0;
}
