#include "utilities/home_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace vindara {

namespace {

std::filesystem::path temporary_parent() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && tmpdir[0] == '/') return tmpdir;
    return "/tmp";
}

// The fresh folders made for this process, by parent. Never destroyed: a
// thread may still derive a path from the home folder while the process
// exits, after the static destructors have run.
struct MadeFolders {
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> by_parent;
};

MadeFolders& made_folders() {
    static MadeFolders* const folders = new MadeFolders;
    return *folders;
}

}  // namespace

std::optional<std::filesystem::path> password_database_home() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) continue;
        if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::filesystem::path private_home_fallback(const std::filesystem::path& parent) {
    std::filesystem::path fixed = parent / ("vindara-" + std::to_string(getuid()));
    // An existing entry is judged by lstat below; mkdir never follows a link.
    mkdir(fixed.c_str(), 0700);
    if (is_private_folder(fixed)) return fixed;

    // Someone else holds the fixed name: use a fresh folder for this process,
    // so every path derived from it stays the same until the process ends.
    MadeFolders& made = made_folders();
    std::lock_guard lock(made.mutex);
    for (const auto& [made_parent, folder] : made.by_parent)
        if (made_parent == parent && is_private_folder(folder)) return folder;
    std::string pattern = fixed.string() + "-XXXXXX";
    if (mkdtemp(pattern.data())) {
        made.by_parent.emplace_back(parent, pattern);
        return pattern;
    }
    return "/proc/vindara-no-home";
}

std::filesystem::path user_home_dir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return home;
    if (auto from_database = password_database_home()) return *from_database;
    return private_home_fallback(temporary_parent());
}

}  // namespace vindara
