#pragma once
// Temporary HOME and XDG folders for one test, so no test touches the real
// ones. The previous environment is restored and the folder removed at the end.
//
// GLib reads these variables once per process (g_get_home_dir,
// g_get_user_config_dir, g_get_user_special_dir, ...), so make the TempHome
// before the code under test first asks for a user folder.

#include <filesystem>

#include "support/scoped_env.h"

namespace vindara::testing {

class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config_home() const { return root() / "config"; }
    std::filesystem::path data_home() const { return root() / "data"; }
    std::filesystem::path state_home() const { return root() / "state"; }
    std::filesystem::path cache_home() const { return root() / "cache"; }
    // Private (0700), as a session's runtime folder is.
    std::filesystem::path runtime_dir() const { return root() / "runtime"; }
    // Also named as the pictures folder in config_home()/user-dirs.dirs.
    std::filesystem::path pictures() const { return root() / "pictures"; }

  private:
    TempDir folder_{"vindara-home"};
    ScopedEnv env_;
};

}  // namespace vindara::testing
