#pragma once
// Sharing an image from the interface: the upload runs on a worker thread and
// a 100 ms main-loop timer picks up its one result and has the share added to
// the history file (on the history worker); once it is saved, the link goes
// on the clipboard and the user is told. The editor's share action calls
// start_share_upload with its flattened image. Main thread only.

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
    // Runs on the main thread once the result has been handled (a new share
    // saved to the history, or known not to be, and announced). A new
    // share's record comes without its thumbnail, which went to the history.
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

// A new share is queued to be added to the history file (read afresh); once
// that is saved its link is copied and "Vindara: share uploaded <link>"
// printed, then the "URL copied" notice shows (or, with no display to copy
// to, that the link was not copied; when the record could not be kept, a
// line with the cause and a notice saying so). A failure prints "Vindara:
// share failed: <error>" and shows the error's title at once. `handled`
// runs on the main thread after the notice.
void finish_share_upload(ShareUploadResult result, const std::filesystem::path& history_path,
                         std::function<void()> handled = {});

// Puts `text` on the default display's clipboard as plain text; false
// without a display.
bool copy_text_to_clipboard(std::string_view text);

}  // namespace vindara
