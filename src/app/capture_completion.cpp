#include "app/capture_completion.h"

#include <chrono>
#include <cstdio>

#include "app/capture_session.h"
#include "settings/app_settings.h"
#include "settings/save_settings.h"
#include "telemetry/analytics_client.h"
#include "utilities/capture_hud.h"
#include "utilities/capture_saving.h"
#include "utilities/gtk_compat.h"
#include "utilities/image_encoding.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// Saves the capture where the settings say. A failure is reported, but the
// capture still goes on to copy last and the editor. `png` is the image
// already encoded for copy last, which a PNG save writes as it is: encoding a
// 4K screen costs more than everything else the completion does.
void save_capture(const RgbaImage& image, const std::optional<std::vector<std::uint8_t>>& png,
                  std::chrono::system_clock::time_point when) {
    const SaveRequest request = settings_save_request(shared_settings());
    const bool jpeg = request.format == ImageFormat::Jpeg;

    std::optional<std::vector<std::uint8_t>> jpeg_bytes;
    if (jpeg) jpeg_bytes = encode_capture_image(image, ImageFormat::Jpeg);
    const auto& bytes = jpeg ? jpeg_bytes : png;
    if (!bytes) {
        std::fprintf(stderr, "Vindara: could not save the capture: %s\n",
                     tr("error.encode").c_str());
        show_hud_text(tr("error.encode"));
        return;
    }
    auto saved = save_capture_file(request, *bytes, when);
    if (!saved) {
        // The image encoded; writing it is what failed.
        std::string detail = tr("hud.saveFailed") + " (" + saved.error().message + ")";
        std::fprintf(stderr, "Vindara: could not save the capture: %s\n", detail.c_str());
        // The user must learn that the file is not there.
        show_hud_text(detail);
    }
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
            track_event(make_analytics_client(), "capture_abandoned", mode_event_properties(*mode));
            end_capture_session();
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

    const auto captured_at = std::chrono::system_clock::now();
    auto png = encode_capture_image(*image, ImageFormat::Png);
    save_capture(*image, png, captured_at);
    store_last_capture(std::make_shared<const LastCapture>(
        LastCapture{png ? std::move(*png) : std::vector<std::uint8_t>{}}));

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
