/*
 * Carries out the editor's save, copy and share. Each one first settles the editing state and
 * flattens the image through prepare_annotated_image. It then hands the pixels to the encoder and
 * file writer, to the clipboard, or to the share upload. It reports through an alert or HUD text
 * and closes the window when it succeeds.
 */
#include "annotation/editor/editor_output.h"

#include <chrono>
#include <utility>

#include "annotation/annotation_renderer.h"
#include "annotation/editor/canvas_text.h"
#include "settings/save_settings.h"
#include "sharing/share_upload_flow.h"
#include "telemetry/analytics_client.h"
#include "utilities/capture_hud.h"
#include "utilities/capture_saving.h"
#include "utilities/clipboard.h"
#include "utilities/gtk_compat.h"
#include "utilities/image_encoding.h"
#include "utilities/l10n.h"

namespace vindara {

std::optional<RgbaImage> prepare_annotated_image(CanvasState& state) {
    // Typed text is committed first so that it is part of the render, and the pending crop is
    // applied before flattening so that the output is cropped.
    commit_text_edit(state);
    if (state.session.pending_crop) canvas_apply_crop(state);
    return render_flattened_image(state.session);
}

SaveResult save_annotated_image(CanvasState& state) {
    std::optional<RgbaImage> image = prepare_annotated_image(state);
    if (!image) return Unexpected(SaveFailure{});
    const SaveRequest request = settings_save_request(*state.settings);
    // The time is taken once and passed to the writer, which names the file from it.
    const auto now = std::chrono::system_clock::now();
    std::optional<ImageBytes> bytes = encode_capture_image(*image, request.format);
    if (!bytes) return Unexpected(SaveFailure{});
    auto saved = save_capture_file(request, *bytes, now);
    // Only a write failure carries text. A failed flatten or encode leaves the text empty, and
    // save_failure_message turns that into the encode error.
    if (!saved) return Unexpected(SaveFailure{saved.error().message});
    return std::move(*saved);
}

std::string save_failure_message(const SaveFailure& failure) {
    // With a text the image encoded and writing it failed.
    if (!failure.text) return tr("error.encode");
    return tr("hud.saveFailed") + " (" + *failure.text + ")";
}

void editor_save_action(CanvasState& state, GtkWindow* window) {
    SaveResult saved = save_annotated_image(state);
    if (!saved) {
        AlertOptions alert;
        alert.message = save_failure_message(saved.error());
        // A single OK button serves as both the default and the cancel button.
        alert.buttons = {"OK"};
        alert.default_button = 0;
        alert.cancel_button = 0;
        show_alert(window, alert, {});
        return;
    }
    track_event(make_analytics_client(*state.settings), "screenshot_saved");
    show_hud_text(tr_with_every("hud.saved", saved->string()));
    if (window) gtk_window_close(window);
}

bool copy_annotated_image(CanvasState& state) {
    std::optional<RgbaImage> image = prepare_annotated_image(state);
    if (!image || !copy_image_to_clipboard(*image)) return false;
    track_event(make_analytics_client(*state.settings), "screenshot_copied");
    return true;
}

void editor_share_action(CanvasState& state, GtkWindow* window) {
    std::optional<RgbaImage> image = prepare_annotated_image(state);
    // The share goes on without the editor: nothing below refers to it.
    if (window) gtk_window_close(window);
    if (!image) {
        show_hud_text(tr("error.encode"));
        return;
    }
    start_share_upload(std::move(*image));
}

void editor_copy_action(CanvasState& state, GtkWindow* window) {
    if (!copy_annotated_image(state)) return;
    show_hud_text(tr("hud.copied"));
    if (window) gtk_window_close(window);
}

}  // namespace vindara
