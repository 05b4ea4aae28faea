#include "app/capture_completion.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/capture_session.h"
#include "settings/app_settings.h"
#include "settings/save_settings.h"
#include "telemetry/analytics_client.h"
#include "utilities/capture_hud.h"
#include "utilities/capture_saving.h"
#include "utilities/glib_ptr.h"
#include "utilities/gtk_compat.h"
#include "utilities/image_encoding.h"
#include "utilities/l10n.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

// Writes the capture where the request says: the PNG kept for copy last as
// it is (encoding a 4K screen costs more than everything else the completion
// does), or a JPEG encoded here. The detail the user is told when it failed;
// the capture still goes on to copy last and the editor.
std::optional<std::string> write_capture(const RgbaImage& image, const LastCapture& png,
                                         const SaveRequest& request,
                                         std::chrono::system_clock::time_point when) {
    std::optional<std::vector<std::uint8_t>> jpeg;
    if (request.format == ImageFormat::Jpeg) {
        jpeg = encode_capture_image(image, ImageFormat::Jpeg);
        if (!jpeg) return tr("error.encode");
    } else if (png.png.empty()) {
        return tr("error.encode");
    }
    auto saved = save_capture_file(request, jpeg ? *jpeg : png.png, when);
    // The image encoded; writing it is what failed.
    if (!saved) return tr("hud.saveFailed") + " (" + saved.error().message + ")";
    return std::nullopt;
}

// Saves run one at a time in the order the captures completed, so that names
// taken in the same second go in that order (the guard is free again while a
// save still runs).
class SaveTurns {
  public:
    std::uint64_t take() {
        std::lock_guard lock(mutex_);
        return next_++;
    }
    void wait_for(std::uint64_t turn) {
        std::unique_lock lock(mutex_);
        turns_.wait(lock, [&] { return serving_ == turn; });
    }
    void done() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        turns_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable turns_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

// Never destroyed: a save held past quit's bounded wait for the workers (a
// slow or hung disk) still takes and waits for its turn while the process
// goes down.
SaveTurns& save_turns() {
    static SaveTurns* const turns = new SaveTurns;
    return *turns;
}

// A save that failed, told from any thread (the notice is shown by the main
// thread).
void report_save_failure(const std::optional<std::string>& failure) {
    if (!failure) return;
    std::fprintf(stderr, "Vindara: could not save the capture: %s\n", failure->c_str());
    // The user must learn that the file is not there.
    show_hud_text(*failure);
}

// Encodes the capture as PNG, kept at once for copy last, and writes the
// file on a worker (with its flush to disk, and the JPEG encoding when that
// is the format) while the main thread opens the editor; a failure is told
// as a notice, which the main loop shows. The PNG is made here, on the image threads, before
// the editor draws: made on the worker it would hold them while the editor's
// first frame waits for them. When no worker can start (the agent is
// quitting), the main thread writes the file on the spot.
void save_capture(std::shared_ptr<const RgbaImage> image,
                  std::chrono::system_clock::time_point when) {
    auto png = encode_capture_image(*image, ImageFormat::Png);
    auto last = std::make_shared<const LastCapture>(
        LastCapture{png ? std::move(*png) : std::vector<std::uint8_t>{}});
    store_last_capture(last);
    const SaveRequest request = settings_save_request(shared_settings());
    const std::uint64_t turn = save_turns().take();
    auto started = spawn_worker("vindara-save", [image, last, request, when, turn] {
        save_turns().wait_for(turn);
        auto failure = write_capture(*image, *last, request, when);
        save_turns().done();
        report_save_failure(failure);
    });
    if (started) return;
    save_turns().wait_for(turn);
    const auto failure = write_capture(*image, *last, request, when);
    save_turns().done();
    report_save_failure(failure);
}

}  // namespace

const char* capture_failure_message_key(CaptureFailure failure) {
    switch (failure) {
        case CaptureFailure::PortalDenied:
            return "error.captureDenied";
        case CaptureFailure::WindowPickerUnavailable:
        case CaptureFailure::NoWindowEnumeration:
            return "error.windowPickerUnavailable";
        case CaptureFailure::SelectionCancelled:
            return "error.cancel";
        case CaptureFailure::NoSession:
        case CaptureFailure::Unsupported:
        default:
            return "error.captureUnsupported";
    }
}

void show_capture_error(AppState& state, CaptureFailure failure) {
    std::string name;
    write_capture_failure_name(failure, name);
    std::fprintf(stderr, "Vindara: capture failed \u2014 %s\n", name.c_str());
    AlertOptions alert;
    alert.message = tr(capture_failure_message_key(failure));
    alert.buttons = {"OK"};
    alert.default_button = 0;
    alert.cancel_button = 0;
    show_alert(state.editor ? state.editor->window() : nullptr, alert, {});
}

void resume_onboarding_if_waiting(AppState& state) {
    if (state.onboarding && onboarding_waits_for_test(*state.onboarding))
        resume_onboarding_after_test(*state.onboarding);
}

void handle_capture_outcome(AppState& state, CaptureOutcome outcome, OwnedWindow overlay,
                            RegionPart* region) {
    std::optional<CaptureMode> mode = capture_session_mode();

    if (auto failure = outcome.failure()) {
        resume_onboarding_if_waiting(state);
        if (*failure == CaptureFailure::SelectionCancelled && mode) {
            // The guard goes first: a press right after the cancel is served
            // rather than waiting behind the event's write.
            end_capture_session();
            track_event(make_analytics_client(), "capture_abandoned", mode_event_properties(*mode));
            overlay.reset();
            return;
        }
        end_capture_session();
        overlay.reset();
        if (*failure != CaptureFailure::SelectionCancelled) show_capture_error(state, *failure);
        return;
    }

    CapturedImage& frame = outcome.image();
    bool onboarding_waits = state.onboarding && onboarding_waits_for_test(*state.onboarding);
    auto image = std::make_shared<const RgbaImage>(std::move(frame.image));

    // The save starts first: the editor is built while the file is written.
    save_capture(image, std::chrono::system_clock::now());
    if (state.editor) {
        state.editor->dispose();
        state.editor.reset();
    }
    const LogicalRect placement = frame.logical_rect;
    AnnotationSession session(image);
    if (overlay) {
        // A region opens in place: the overlay's window becomes the editor,
        // which takes charge of it.
        GtkWidget* window = GTK_WIDGET(overlay.get());
        gtk_window_set_title(overlay.get(), "Vindara");
        const LogicalRect bounds{0, 0, static_cast<double>(gtk_widget_get_width(window)),
                                 static_cast<double>(gtk_widget_get_height(window))};
        state.editor =
            build_editor_window(std::move(overlay), bounds, std::move(session), shared_settings());
        if (region && region->full_frame) {
            attach_inline_frame(*state.editor, std::move(*region->full_frame), region->crop_rect,
                                region->scale);
            region->full_frame.reset();
        }
    } else {
        state.editor = create_editor_window(std::move(session));
    }
    present_editor_window(*state.editor, placement);
    state.editor_close_resumes_onboarding.disconnect();
    if (onboarding_waits && state.editor && state.editor->window()) {
        // The onboarding is looked up when the editor closes: it may have
        // gone by then.
        state.editor_close_resumes_onboarding = connect_signal(
            state.editor->window(), "close-request",
            +[](GtkWindow*, gpointer data) -> gboolean {
                resume_onboarding_if_waiting(*static_cast<AppState*>(data));
                return FALSE;
            },
            &state);
    }

    if (state.tray) set_tray_flags(*state.tray, {.has_last_capture = true});
    if (mode)
        track_event(make_analytics_client(), "capture_completed", mode_event_properties(*mode));
    end_capture_session();
}

}  // namespace vindara
