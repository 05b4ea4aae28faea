#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace vindara::testing {

namespace {
const char* const kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                  "XDG_STATE_HOME", "XDG_CACHE_HOME",  "XDG_PICTURES_DIR"};
}

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vindara-home.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    const std::pair<const char*, std::filesystem::path> layout[] = {
        {"HOME", home()},
        {"XDG_CONFIG_HOME", config_home()},
        {"XDG_DATA_HOME", data_home()},
        {"XDG_STATE_HOME", state_home()},
        {"XDG_CACHE_HOME", root_ / "cache"},
        {"XDG_PICTURES_DIR", pictures()},
    };
    for (const auto& [name, path] : layout) {
        std::filesystem::create_directories(path);
        setenv(name, path.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace vindara::testing
