#pragma once
// Where an installed agent finds its data: relative to its own executable, so
// one build works under any prefix (/usr, /usr/local, /opt/...) and from a
// staging tree (DESTDIR) before it is moved into place.

#include <filesystem>
#include <optional>

namespace vindara {

// The running executable's absolute path; none when the system cannot say.
std::optional<std::filesystem::path> running_executable();

// The share folder of the prefix the executable is installed under: the
// executable's folder, then "..", then "share" (lexically normalised, so
// /usr/bin/vindara gives /usr/share). None when the executable is unknown.
std::optional<std::filesystem::path> installed_share_dir();

}  // namespace vindara
