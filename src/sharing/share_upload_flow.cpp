#include "sharing/share_upload_flow.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "sharing/share_history_queue.h"
#include "utilities/capture_hud.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"
#include "utilities/text.h"
#include "utilities/thread.h"
#include "utilities/workers.h"

namespace vindara {

namespace {

constexpr unsigned kSharePollIntervalMs = 100;

}  // namespace

bool copy_text_to_clipboard(std::string_view text) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    const std::string owned(text);
    gdk_clipboard_set_text(gdk_display_get_clipboard(display), owned.c_str());
    return true;
}

namespace {

ShareRecord record_without_thumbnail(const ShareRecord& record) {
    return {record.id,         record.url,        std::nullopt,
            record.created_at, record.expires_at, record.status};
}

void announce_share(const std::string& url, const std::filesystem::path& path,
                    const StateFileWrite& kept) {
    const bool copied = copy_text_to_clipboard(url);
    // The url was checked for control characters when the answer arrived;
    // escaping keeps the line one line whatever a later change lets through.
    std::fprintf(stderr, "Vindara: share uploaded %s\n", escape_for_diagnostics(url).c_str());
    if (!kept) {
        // Without its record the share can never be listed or deleted: the
        // link just copied is the user's only handle on it.
        std::fprintf(stderr, "Vindara: the share was not kept in %s: %s\n", path.c_str(),
                     escape_for_diagnostics(kept.error().message).c_str());
        show_hud_text(tr(copied ? "hud.urlNotKept" : "hud.urlNotCopied"));
        return;
    }
    // Claiming a copy that did not happen would leave the user pasting an
    // old clipboard; the link is still in the shares window.
    show_hud_text(tr(copied ? "hud.urlCopied" : "hud.urlNotCopied"));
}

}  // namespace

void finish_share_upload(ShareUploadResult result, const std::filesystem::path& history_path,
                         std::function<void()> handled) {
    if (!result) {
        const ShareError& error = result.error();
        std::fprintf(stderr, "Vindara: share failed: %s\n", share_error_debug_fmt(error).c_str());
        show_hud_text(share_error_title(error));
        if (handled) handled();
        return;
    }
    const std::filesystem::path path =
        history_path.empty() ? default_share_history_path() : history_path;
    // The link is copied and announced once the record is saved, or known
    // not to be: a notice never claims a share kept that was not. The record
    // moves on to the history worker: a copy of its thumbnail here would
    // cost the main thread fresh memory page by page.
    std::string url = result->url;
    queue_share_insert(
        path, std::move(*result),
        [path, url = std::move(url), handled = std::move(handled)](ShareHistoryUpdate& update) {
            announce_share(url, path, update.saved);
            if (handled) handled();
        });
}

SharePoll poll_share_result(Receiver<ShareUploadResult>& receiver,
                            const ShareUploadOptions& options) {
    std::optional<ShareUploadResult> result;
    const auto status = receiver.receive_until(result, std::chrono::steady_clock::now());
    if (status == ReceiveStatus::TimedOut) return SharePoll::Pending;
    if (status == ReceiveStatus::Disconnected) return SharePoll::Finished;
    std::function<void()> handled;
    if (options.on_finished) {
        // What the hook is told: the result without the thumbnail, which
        // goes on to the history as it is.
        auto told = std::make_shared<ShareUploadResult>(
            result->has_value() ? ShareUploadResult(record_without_thumbnail(**result)) : *result);
        handled = [on_finished = options.on_finished, told] { on_finished(*told); };
    }
    finish_share_upload(std::move(*result), options.history_path, std::move(handled));
    return SharePoll::Finished;
}

void start_share_upload(RgbaImage image, ShareUploadOptions options) {
    auto [sender, receiver] = make_channel<ShareUploadResult>();
    auto started = spawn_worker("vindara-share",
                                [sender = std::move(sender), image = std::move(image)]() mutable {
                                    share_upload_thread(std::move(sender), std::move(image));
                                });
    if (!started) {
        // Nothing was sent, so tell the user as a failed upload would.
        const ShareUploadResult failed =
            Unexpected(ShareError::of(ShareErrorKind::ServiceUnavailable));
        finish_share_upload(failed, options.history_path, [&] {
            if (options.on_finished) options.on_finished(failed);
        });
        return;
    }
    auto shared_receiver = std::make_shared<Receiver<ShareUploadResult>>(std::move(receiver));
    add_self_owned_timeout(kSharePollIntervalMs, [shared_receiver, options = std::move(options)] {
        return poll_share_result(*shared_receiver, options) == SharePoll::Pending;
    });
}

}  // namespace vindara
