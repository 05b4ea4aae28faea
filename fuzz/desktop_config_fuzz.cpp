// The theme bridge reads the user's GTK settings.ini and KDE's kdeglobals, and
// the KDE test reads desktop names from the environment: any text must give
// an answer without reading past its end. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utilities/desktop_rules.h"
#include "utilities/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            (void)vindara::settings_ini_names_theme(text);
            break;
        case 1:
            (void)vindara::kdeglobals_says_dark(text);
            break;
        case 2:
            (void)vindara::is_kde_environment({{"XDG_CURRENT_DESKTOP", std::string(text)},
                                               {"KDE_FULL_SESSION", std::string(text)}});
            break;
        default:
            // Links come from the share service's answers too.
            (void)vindara::is_safe_link(text);
            break;
    }
    return 0;
}
