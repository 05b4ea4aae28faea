/*
 * Creates each user folder under the TempDir and points its variable at it through ScopedEnv. As
 * members, env_ is destroyed before folder_, so the variables are restored first and the tree is
 * then removed.
 */
#include "support/temp_home.h"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace vindara::testing {

TempHome::TempHome() {
    const std::pair<const char*, std::filesystem::path> layout[] = {
        {"HOME", home()},
        {"XDG_CONFIG_HOME", config_home()},
        {"XDG_DATA_HOME", data_home()},
        {"XDG_STATE_HOME", state_home()},
        {"XDG_CACHE_HOME", cache_home()},
        {"XDG_RUNTIME_DIR", runtime_dir()},
        {"XDG_PICTURES_DIR", pictures()},
    };
    for (const auto& [name, path] : layout) {
        std::filesystem::create_directories(path);
        env_.set(name, path.string());
    }
    // Narrows the runtime folder to owner-only, 0700, instead of whatever create_directories left
    // under the umask.
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
    // GLib finds the pictures folder through this file, not the variable.
    std::ofstream dirs(config_home() / "user-dirs.dirs");
    dirs << "XDG_PICTURES_DIR=\"" << pictures().string() << "\"\n";
    // A failed write throws here, rather than leaving GLib to report a wrong pictures folder
    // later.
    if (!dirs) throw std::runtime_error("cannot write user-dirs.dirs");
}

}  // namespace vindara::testing
