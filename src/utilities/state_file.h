#pragma once
// Whole-file reads and writes for the agent's own state files (settings,
// translation tables, pending events, share history, crash reports). These
// files sit in folders the user controls, so a read must survive whatever is
// found there: a named pipe, a link to /dev/zero, a huge file.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "utilities/glib_ptr.h"
#include "utilities/large_buffer.h"
#include "utilities/result.h"

namespace vindara {

// Far above any real state file; anything larger is not ours.
inline constexpr std::uint64_t kStateFileSizeLimit = 16u << 20;

enum class StateFileError { Missing, NotRegular, TooLarge, Unreadable, Link };

// What a symbolic link at the file's own name means. Files the user may
// manage (settings, autostart entries, system files) follow links, as
// dotfile managers expect: a write replaces the file the link points at.
// Files only the agent writes but that a user may have linked (share
// history, pending events) are read through a link only when it leads to a
// regular file within the limit, and a write puts the new file at the name
// in the link's place, so the file it pointed at is never written. Crash
// reports refuse links: a link there points somewhere the agent has no
// business reading, sending or deleting, and is left alone.
enum class StateFileLinks { Follow, Replace, Refuse };

// Reads a whole state file. The file is opened without blocking and must be
// a regular file by fstat, and no more than `limit` bytes are accepted: a
// FIFO never hangs the caller and /dev/zero is never read forever.
Result<std::string, StateFileError> read_state_file(const std::filesystem::path& path,
                                                    std::uint64_t limit = kStateFileSizeLimit,
                                                    StateFileLinks links = StateFileLinks::Follow);

// The same read into a buffer of the file's own size, filled by one read and
// never cleared or copied first: for state files of many megabytes.
Result<LargeBuffer, StateFileError> read_state_file_buffer(
    const std::filesystem::path& path, std::uint64_t limit,
    StateFileLinks links = StateFileLinks::Follow);

// Words for the one line a caller prints about an unreadable file
// ("is not a regular file", "is larger than 1 MiB", ...); `limit` is the
// one the read was given.
std::string describe_state_file_error(StateFileError error,
                                      std::uint64_t limit = kStateFileSizeLimit);

// True the first time this process asks about `path` and `error`: a file
// that stays unusable is named once on standard error, not at every read.
bool first_report_of(const std::filesystem::path& path, StateFileError error);

// The content is in place, or the words for why not ("is a symbolic link",
// "Permission denied") for the caller's one line.
using StateFileWrite = Result<std::monostate>;

// Writes `bytes` into a fresh temporary file in the same folder (exclusive
// creation under a random name, `mode`), flushes it to disk and renames it
// over `path`, so a crash leaves either the old or the new content, never a
// truncated file. Missing parent folders are created. The temporary file is
// removed on failure, and temporaries of this name that a killed process
// left behind (older than a minute) are removed before a new one is made.
// With `StateFileLinks::Follow` a symbolic link is kept and the file it
// points at is replaced; with `Replace` a link at `path` is replaced by the
// new file; with `Refuse` a link at `path` is left as it is and nothing is
// written. With `Replace` and `Refuse`, anything else but a regular file at
// `path` (or a link in place of its folder) is left as it is and nothing is
// written.
StateFileWrite replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode = 0644,
                                       StateFileLinks links = StateFileLinks::Follow);
// The same for content given in pieces, written in order by gathering
// writes, so a large file need not be copied into one block first.
StateFileWrite replace_file_atomically(const std::filesystem::path& path,
                                       std::span<const std::string_view> pieces, mode_t mode = 0644,
                                       StateFileLinks links = StateFileLinks::Follow);

// An advisory lock (flock) on "<name>.lock" beside a state file, which every
// read-modify-write of that file holds from its read to its rename, so two
// agents on one home (a user logged in twice) never write over each other's
// change. Held by the open file: it ends when this is destroyed, or when the
// process ends, however it ends.
class StateFileLock {
  public:
    explicit StateFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    StateFileLock(StateFileLock&&) noexcept = default;
    StateFileLock& operator=(StateFileLock&&) noexcept = default;
    ~StateFileLock();

  private:
    UniqueFd fd_;
};

// Takes the lock of the state file at `path`, creating its folder and lock
// file when missing, and waiting at most `wait` for another holder to let
// go. Otherwise the words for why not ("is being changed by another
// process", or why the lock file cannot be used) for the caller's one line.
Result<StateFileLock> lock_state_file(const std::filesystem::path& path,
                                      std::chrono::milliseconds wait);

// Moves an unusable state file out of the way of the next save, to
// "<name>.broken" (or ".broken-2", ...), never replacing an earlier one, so
// the user's content is kept. True when nothing is left at `path`.
bool move_state_file_aside(const std::filesystem::path& path);

// Removes the files in `folder` whose names begin with `prefix` and end with
// `suffix` (a dot and six letters or digits when `suffix` is empty, as
// mkostemp makes them; ".broken" is not one), are regular files and were last changed over a minute
// ago: the temporaries of a writer that was killed mid-write. A writer calls it before it makes a
// temporary of its own there.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix,
                              std::string_view suffix = {});

}  // namespace vindara
