#pragma once
// Helpers shared by the settings tests' case tables.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// A whole file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the bytes, making the missing folders first.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vindara
