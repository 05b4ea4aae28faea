#pragma once
// Helpers shared by the settings tests' case tables.

#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"

namespace vindara {

// Sets up one case's stored value: present with that text, or absent.
inline void store_or_remove(const AppSettings& settings, std::string_view key,
                            const std::optional<std::string>& value) {
    if (value)
        settings_put_string(settings, key, *value);
    else
        settings_remove(settings, key);
}

}  // namespace vindara
