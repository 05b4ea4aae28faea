#pragma once
// The share history: every screenshot the user has shared, newest first, kept
// in shares.json. Nothing here touches the network or the interface. The
// agent reads and changes the file on its history worker only, one change
// at a time (share_history_queue).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sharing/share_history_reader.h"
#include "utilities/state_file.h"

namespace vindara {

inline constexpr std::size_t kMaxShareHistoryRecords = 50;
// Fifty thumbnails of 880 pixels, base64 inside the file, can take far more
// than a settings file ever does; only a file larger than any history the
// agent writes is refused.
inline constexpr std::uint64_t kShareHistorySizeLimit = std::uint64_t(256) << 20;

enum class ShareStatus : std::uint8_t { Uploaded, Deleting, Deleted, Failed };

using ShareTime = std::chrono::system_clock::time_point;

// A record's thumbnail, a PNG. Records read from the file keep the file's
// own base64 text of it, checked when read and shared with the other
// records of that read, so loading fifty thumbnails copies and decodes
// nothing, a save writes the text back as it was, and the bytes are decoded
// only where the picture is wanted. A new thumbnail holds its bytes.
class ShareThumbnail {
  public:
    ShareThumbnail(std::vector<std::uint8_t> png) : bytes_(std::move(png)) {}  // NOLINT
    // The thumbnail written as `base64`, which `owner` keeps alive; none when
    // it is not standard base64 with "=" padding and nothing else (no line
    // breaks, no missing padding, no stray bits in the last group).
    static std::optional<ShareThumbnail> from_base64(std::shared_ptr<const void> owner,
                                                     std::string_view base64);

    // The PNG bytes, decoded now when the thumbnail was read from a file.
    std::vector<std::uint8_t> png() const;
    // The base64 text as read; empty for a thumbnail held as bytes.
    std::string_view stored_base64() const { return base64_; }
    // The standard base64 text, as stored or made now from the bytes.
    std::string base64() const;
    // Equal for the same bytes in either form.
    bool operator==(const ShareThumbnail& other) const;

  private:
    ShareThumbnail() = default;
    std::vector<std::uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
    std::string_view base64_;
};

struct ShareRecord {
    std::string id;   // the service's id; the history's key
    std::string url;  // the public link
    std::optional<ShareThumbnail> thumbnail;  // PNG, longer side at most 880
    ShareTime created_at{};
    ShareTime expires_at{};  // expired from this instant on
    ShareStatus status = ShareStatus::Uploaded;
    bool operator==(const ShareRecord&) const = default;
};

struct ShareHistory {
    std::filesystem::path path;
    std::vector<ShareRecord> records;  // newest first
    // The file on disk could not be read as a history (cut short, not JSON,
    // too large). It is moved aside before the next save replaces it, so the
    // user's list is never silently lost.
    bool set_aside_before_save = false;
};

// "uploaded", "deleting", "deleted" or "failed" (exact case); none otherwise.
std::optional<ShareStatus> parse_share_status(std::string_view text);
std::string_view share_status_text(ShareStatus status);

// Whether a url can be kept and shown: valid UTF-8 without control characters.
bool is_storable_share_url(std::string_view url);

// shares.json in "vindara" under XDG_DATA_HOME when that is given and not
// empty, else under `home`/.local/share.
std::filesystem::path share_history_path(std::optional<std::string_view> xdg_data_home,
                                         const std::filesystem::path& home);
// The same for this process: XDG_DATA_HOME, then the user's home folder as
// the settings store finds it (never a folder shared with other users).
std::filesystem::path default_share_history_path();

// One element of the file; none when it breaks a rule (not an object, a
// missing or mistyped field, a time or status that does not parse, an id the
// service could not have given, a url with control characters). `owner`
// keeps the text the members look into alive for the thumbnail.
std::optional<ShareRecord> parse_share_record(const std::vector<HistoryJsonMember>& object,
                                              const std::shared_ptr<const void>& owner);
// The records of a whole file; none when the text is not a JSON array. The
// first form keeps views into the text that `owner` holds; the second copies
// the text once for the records to share.
std::optional<std::vector<ShareRecord>> parse_share_history_text(
    std::string_view text, const std::shared_ptr<const void>& owner);
std::optional<std::vector<ShareRecord>> parse_share_history_text(std::string_view text);
// The same, with an unreadable text counting as no records.
std::vector<ShareRecord> parse_share_history(std::string_view text);
// One compact JSON array; keys in the order id, url, createdAt, expiresAt,
// status, thumbnail (only when there is one). Times before 1970 are written
// as the epoch.
std::string serialize_share_history(const std::vector<ShareRecord>& records);
// The same text as pieces to write one after the other: the JSON around the
// thumbnails, and each thumbnail's base64 where the record holds it. The
// pieces stay valid while this value and the records do; it neither moves
// nor copies, so they cannot be left pointing at a moved string.
class ShareHistoryText {
  public:
    explicit ShareHistoryText(const std::vector<ShareRecord>& records);
    ShareHistoryText(const ShareHistoryText&) = delete;
    ShareHistoryText& operator=(const ShareHistoryText&) = delete;

    const std::vector<std::string_view>& pieces() const { return pieces_; }
    std::size_t size() const;

  private:
    std::string frame_;             // everything but the thumbnails
    std::deque<std::string> made_;  // base64 of thumbnails held as bytes
    std::vector<std::string_view> pieces_;
};

// Removes every record with the new one's id, puts it first and keeps at
// most 50 records.
void share_history_insert(ShareHistory& history, ShareRecord record);
// True when a record with that id was there.
bool share_history_remove(ShareHistory& history, std::string_view id);

// Replaces the records with the file's; a missing or unreadable file gives
// none, and a file that is there but unusable (not a regular file, a link
// that leads to no regular file within the limit, unreadable, not a
// history) is named once on standard error. A link is read through only to
// such a file. Returns the number of records now held.
std::size_t share_history_reload(ShareHistory& history);
// The history of the file at `path`.
ShareHistory load_share_history(const std::filesystem::path& path);
// Writes the records whole, atomically: the new file takes the name, also
// where a link stood (the file it pointed at is never written). A file that
// was found unreadable, or a link that led to none, is first moved aside to
// "shares.json.broken" (or ".broken-2", ...); when that fails nothing is
// written. A pipe, device or folder at the path is left as it is and not
// written. The words for the failure otherwise; the old file then stays.
StateFileWrite share_history_save(ShareHistory& history);

// How long a change waits for another process's change of the same file
// (a second agent on the same home) before it counts as not kept.
inline constexpr std::chrono::milliseconds kShareHistoryLockWait{5000};

struct ShareHistoryUpdate {
    ShareHistory history;  // as saved, or as it would have been
    StateFileWrite saved;  // also a success when nothing changed
};
// The one way to change the file: reads it afresh, applies `change` and
// saves when it reports a change, so changes made meanwhile by another owner
// (a share uploaded while the window is open, or by another agent on the
// same home) are kept. The file's lock is held from the read to the save;
// when it cannot be had within `lock_wait`, the history is still read and
// changed but not saved, and the words say why.
ShareHistoryUpdate update_share_history(
    const std::filesystem::path& path, const std::function<bool(ShareHistory&)>& change,
    std::chrono::milliseconds lock_wait = kShareHistoryLockWait);

// Seconds since the epoch, never below 0.
std::int64_t share_time_seconds(ShareTime time);
ShareTime share_time_from_seconds(std::int64_t seconds);

}  // namespace vindara
