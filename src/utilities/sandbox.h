#pragma once
// Whether the agent runs inside a Flatpak or Snap sandbox, where it must not
// take a well-known bus name of its own nor write into the user's autostart
// folder (a Snap's would land in its private copy of the home folder).

#include <filesystem>
#include <string_view>

namespace vindara {

// Whether a /proc/<pid>/cgroup text places the process in a Snap: a line
// "id:controllers:path" whose group path's last component begins with
// "snap.", on a cgroup v1 "freezer" or "name=systemd" hierarchy or on the
// cgroup v2 hierarchy ("0::/user.slice/.../snap.app.app-1234.scope").
bool cgroup_text_marks_snap(std::string_view cgroup_text);

// The Flatpak marker file exists, or the cgroup file marks a Snap.
bool is_sandboxed(const std::filesystem::path& flatpak_info,
                  const std::filesystem::path& cgroup_file);
// For this process: "/.flatpak-info" and "/proc/self/cgroup".
bool is_sandboxed();

}  // namespace vindara
