/*
 * Finds the running executable through the /proc/self/exe link and derives the share directory as
 * ../share beside its folder, or none when the link can't be read.
 */
#include "utilities/install_paths.h"

#include <system_error>

namespace vindara {

std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty() || !exe.is_absolute()) return std::nullopt;
    return exe;
}

std::optional<std::filesystem::path> installed_share_dir() {
    const auto exe = running_executable();
    if (!exe || exe->parent_path().empty()) return std::nullopt;
    // Folds the ".." without touching the disk, so /opt/app/bin/tool gives /opt/app/share.
    return (exe->parent_path() / ".." / "share").lexically_normal();
}

}  // namespace vindara
