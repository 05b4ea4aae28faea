#pragma once
// Sharing an image from the interface: the upload runs on a worker thread and
// a 100 ms main-loop timer picks up its one result, adds the share to the
// history file, puts the link on the clipboard and tells the user. The
// editor's share action calls start_share_upload with its flattened image.
// Main thread only.

#include <filesystem>
#include <functional>
#include <string_view>

#include "sharing/share_jobs.h"
#include "utilities/channel.h"
#include "utilities/rgba_image.h"

namespace vindara {

struct ShareUploadOptions {
    // The history the new share is added to; empty for the user's own.
    std::filesystem::path history_path{};
    // Runs on the main thread once the result has been handled.
    std::function<void(const ShareUploadResult&)> on_finished{};
};

// Starts the upload worker ("vindara-share") and its 100 ms poller. A worker
// that cannot be started is reported like a failed upload.
void start_share_upload(RgbaImage image, ShareUploadOptions options = {});

enum class SharePoll { Pending, Finished };

// One tick of the poller: nothing yet keeps it going; a worker gone without a
// word ends it silently; a result is handled with finish_share_upload.
SharePoll poll_share_result(Receiver<ShareUploadResult>& receiver,
                            const ShareUploadOptions& options);

// A new share is added to the history file (read afresh), its link copied
// and "Vindara: share uploaded <link>" printed, then the "URL copied" notice
// shows (or, with no display to copy to, that the link was not copied); a
// failure prints "Vindara: share failed: <error>" and shows the
// error's title.
void finish_share_upload(const ShareUploadResult& result, const std::filesystem::path& history_path);

// Puts `text` on the default display's clipboard as plain text; false
// without a display.
bool copy_text_to_clipboard(std::string_view text);

// A main-loop timer that owns its callback and ends when the callback returns
// false; for pollers that must outlive the function that started them.
void add_self_owned_timeout(unsigned interval_ms, std::function<bool()> callback);

}  // namespace vindara
