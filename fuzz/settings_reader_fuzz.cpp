// The settings file is outside input: another program or the user may leave
// anything in it. The reader must take every byte sequence, and what it keeps
// must write out and read back unchanged. The shortcut readers then see the
// values, as they would at run time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings_file.h"
#include "settings/shortcut_settings.h"
#include "utilities/panic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto table = vindara::parse_settings_file(bytes);
    if (!table) return 0;
    const std::string written = vindara::format_settings_file(*table);
    VINDARA_ASSERT(vindara::parse_settings_file(written) == table,
                   "settings file does not read back: " + written);
    for (const auto& [key, value] : *table) {
        for (const auto& [name, entry] : vindara::parse_shortcut_map(value)) {
            VINDARA_ASSERT(!name.empty(), "empty shortcut map name");
            (void)vindara::is_single_shortcut_char(entry);
            (void)vindara::parse_editor_shortcut_value(entry);
        }
    }
    return 0;
}
