/*
 * Detects a Flatpak or Snap sandbox. It looks for the Flatpak marker file and, failing that, reads
 * the process's cgroup text. It then scans each "id:controllers:path" line for a Snap scope on a
 * suitable hierarchy.
 */
#include "utilities/sandbox.h"

#include <system_error>

#include "utilities/state_file.h"

namespace vindara {

namespace {

// Splits the comma list one item at a time. "cpu,freezer" matches on its second item, while
// "cpu,memory" reaches the last item without a comma and returns false.
bool controllers_mark_snap(std::string_view controllers) {
    // cgroup v2 has one hierarchy with id 0 and no controller list.
    if (controllers.empty()) return true;
    while (!controllers.empty()) {
        std::size_t comma = controllers.find(',');
        std::string_view controller = controllers.substr(0, comma);
        if (controller == "freezer" || controller == "name=systemd") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool cgroup_text_marks_snap(std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a newline is still examined. Lines with fewer than two colons,
        // including empty lines, are skipped.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        std::size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        std::size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        if (!controllers_mark_snap(controllers)) continue;
        std::size_t slash = path.rfind('/');
        // For "0::/user.slice/snap.app.app-1234.scope", the controllers are empty, which counts as
        // v2. The last component "snap.app.app-1234.scope" starts with "snap.", so the result is
        // true.
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last.starts_with("snap.")) return true;
    }
    return false;
}

bool is_sandboxed(const std::filesystem::path& flatpak_info,
                  const std::filesystem::path& cgroup_file) {
    std::error_code error;
    // The error-code overload does not throw, so a failed existence check counts as no marker.
    if (std::filesystem::exists(flatpak_info, error)) return true;
    // The read is capped at 1 MiB. A missing, unreadable or oversized cgroup file counts as no
    // Snap.
    auto text = read_state_file(cgroup_file, 1u << 20);
    return text && cgroup_text_marks_snap(*text);
}

bool is_sandboxed() {
    return is_sandboxed("/.flatpak-info", "/proc/self/cgroup");
}

}  // namespace vindara
