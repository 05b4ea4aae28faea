#pragma once
// Whole-file reads and writes for the agent's own state files (settings,
// translation tables, pending events, share history, crash reports). These
// files sit in folders the user controls, so a read must survive whatever is
// found there: a named pipe, a link to /dev/zero, a huge file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "utilities/large_buffer.h"
#include "utilities/result.h"

namespace vindara {

// Far above any real state file; anything larger is not ours.
inline constexpr std::uint64_t kStateFileSizeLimit = 16u << 20;

enum class StateFileError { Missing, NotRegular, TooLarge, Unreadable };

// Reads a whole state file. Symbolic links are followed (dotfile managers link
// configuration files), the file is opened without blocking and must be a
// regular file by fstat, and no more than `limit` bytes are accepted: a FIFO
// never hangs the caller and /dev/zero is never read forever.
Result<std::string, StateFileError> read_state_file(const std::filesystem::path& path,
                                                    std::uint64_t limit = kStateFileSizeLimit);

// The same read into a buffer of the file's own size, filled by one read and
// never cleared or copied first: for state files of many megabytes.
Result<LargeBuffer, StateFileError> read_state_file_buffer(const std::filesystem::path& path,
                                                           std::uint64_t limit);

// Words for the one line a caller prints about an unreadable file
// ("is not a regular file", "is larger than 16 MiB", ...).
std::string_view describe_state_file_error(StateFileError error);

// Writes `bytes` into a fresh temporary file in the same folder (exclusive
// creation under a random name, `mode`), flushes it to disk and renames it
// over `path`, so a crash leaves either the old or the new content, never a
// truncated file. Missing parent folders are created. The temporary file is
// removed on failure. A symbolic link is kept: the file it points at is
// replaced. True when the new content is in place.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode = 0644);
// The same for content given in pieces, written in order by gathering
// writes, so a large file need not be copied into one block first.
bool replace_file_atomically(const std::filesystem::path& path,
                             std::span<const std::string_view> pieces, mode_t mode = 0644);

}  // namespace vindara
