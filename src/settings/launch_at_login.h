#pragma once
// Launch at login: a desktop entry named after the application id in the
// user's XDG autostart folder. A system-wide entry of the same name in
// /etc/xdg/autostart is switched off for this user only by a user entry with
// "Hidden=true". Called on the GTK main thread; the file work is synchronous.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utilities/result.h"

namespace vindara {

enum class LoginItemState : std::uint8_t { Unavailable = 0, Enabled = 1, Disabled = 2 };

inline constexpr std::string_view kLoginItemFileName = "dev.tormel.vindara.desktop";
inline constexpr std::string_view kSystemAutostartDir = "/etc/xdg/autostart";

// XDG_CONFIG_HOME when set and not empty, else HOME/.config when HOME is set;
// none otherwise.
std::optional<std::filesystem::path> login_config_dir();
// <config>/autostart/dev.tormel.vindara.desktop
std::filesystem::path user_autostart_path(const std::filesystem::path& config_dir);
std::filesystem::path system_autostart_path();

// False inside a Flatpak or Snap sandbox (whose autostart folder is a private
// copy nobody reads) and when there is no configuration folder.
bool can_change_launch_at_login();
// Unavailable where it cannot be changed, else the state of the entries.
LoginItemState is_launch_at_login_enabled();
// The same with the sandbox told by these two files (the Flatpak marker and
// a /proc/<pid>/cgroup text) instead of this process's own.
struct SandboxFiles {
    std::filesystem::path flatpak_info = "/.flatpak-info";
    std::filesystem::path cgroup = "/proc/self/cgroup";
};
bool can_change_launch_at_login(const SandboxFiles& sandbox);
LoginItemState is_launch_at_login_enabled(const SandboxFiles& sandbox);
LoginItemState login_item_state_in(const std::filesystem::path& config_dir);
// Enabled or Disabled: a readable user entry decides by its lines
// ("hidden=true" or "x-gnome-autostart-enabled=false", trimmed, any case,
// mean Disabled); without one, an entry file that is there means Enabled.
LoginItemState login_item_state(const std::filesystem::path& user_entry,
                                const std::filesystem::path& system_entry);

// Switches launch at login for this process's executable; the error is the
// text to show or print.
Result<Unit, std::string> set_launch_at_login(bool enable);
Result<Unit, std::string> apply_login_item(const std::filesystem::path& config_dir, bool enable);
// `executable`: the program the entry starts; none means the running one.
Result<Unit, std::string> update_login_item_file(
    const std::filesystem::path& config_dir, const std::filesystem::path& system_entry, bool enable,
    const std::optional<std::string>& executable = std::nullopt);

// The whole entry, seven lines, the last "Hidden=true" when `hidden`, else
// "X-GNOME-Autostart-enabled=true". Fails for a program path no entry can
// name (control characters, not UTF-8).
Result<std::string, std::string> login_item_desktop_entry(bool hidden,
                                                          const std::string& executable);
// The running executable as the entry names it: its path without the
// " (deleted)" the kernel appends once the file was replaced by an upgrade
// (the new file is at the same path); "vindara" when the path is unknown.
std::string login_item_executable();
std::string login_item_executable(const std::optional<std::filesystem::path>& running);

// The Exec value that starts exactly `program`: quoted and escaped by the
// desktop entry rules when it holds a reserved character, "%" doubled, and
// the result escaped as a string value. None for a path with control
// characters or invalid UTF-8, which no entry can carry.
std::optional<std::string> desktop_exec_value(std::string_view program);

// Creates the missing folders and replaces the file whole (never a partly
// written entry).
Result<Unit, std::string> write_login_item_file(const std::filesystem::path& path,
                                                std::string_view text);

}  // namespace vindara
