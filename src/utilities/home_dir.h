#pragma once
// The one rule for the user's home folder, shared by every path the agent
// derives from it (settings, save folder, share history, pending events), so
// that none of them can end up in a folder another local user controls.

#include <filesystem>
#include <optional>

namespace vindara {

// HOME when it is set and not empty; else the home folder the password
// database gives for the current user; else a private folder of this user
// (see private_home_fallback). Read afresh at every call.
std::filesystem::path user_home_dir();

// The current user's home folder from the password database; none when the
// lookup fails or the entry has no folder.
std::optional<std::filesystem::path> password_database_home();

// The last resort: "vindara-<uid>" under `parent`, created with mode 0700.
// It is used only when lstat shows a real folder (not a link) owned by this
// user that nobody else may enter; otherwise a fresh private folder is made
// under `parent` with mkdtemp and kept for the rest of the process. When even
// that fails, the answer is a path under /proc, where nothing can be created,
// so later writes fail instead of landing in a shared place.
std::filesystem::path private_home_fallback(const std::filesystem::path& parent);

// Whether `folder` is a real folder (not a symbolic link) owned by the current
// user with no permissions for group or others.
bool is_private_folder(const std::filesystem::path& folder);

}  // namespace vindara
