#pragma once
// Temporary HOME and XDG folders for one test, so no test touches the real
// ones. The previous environment is restored and the folder removed at the end.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vindara::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path state_home() const { return root_ / "state"; }
    std::filesystem::path pictures() const { return root_ / "pictures"; }

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vindara::testing
