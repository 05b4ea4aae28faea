#pragma once
// The three ways out of the editor that keep the result: save it as a file,
// copy it to the clipboard, or share it as a link. Each first settles the
// editing state (typed text becomes an annotation, a pending crop is applied)
// and flattens the image once. Main thread only.

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "annotation/editor/canvas_drag.h"
#include "utilities/result.h"
#include "utilities/rgba_image.h"

namespace vindara {

// Why a save failed: no text when the image could not be flattened or
// encoded; the system's error text when the file could not be written.
struct SaveFailure {
    std::optional<std::string> text;
};
using SaveResult = Result<std::filesystem::path, SaveFailure>;

// Commits typed text, applies a pending crop, and flattens the document with
// all its annotations; none when rendering fails.
std::optional<RgbaImage> prepare_annotated_image(CanvasState& state);

// Writes the flattened image into the save folder of the editor's settings
// ("saveDirectoryPath", else the default folder), as JPEG exactly when
// "saveFormat" is "jpeg", under the name of the current time.
SaveResult save_annotated_image(CanvasState& state);

// The alert text for a failed save: "Couldn't encode the screenshot." with
// the failure text in parentheses when there is one.
std::string save_failure_message(const SaveFailure& failure);

// Saves; on success tells where and closes `window` (may be null); on
// failure shows the alert over `window` and leaves the editor as it is.
void editor_save_action(CanvasState& state, GtkWindow* window);

// Puts the flattened image on the clipboard as "image/png" then
// "image/tiff"; false when rendering failed or nothing could be offered.
// The clipboard keeps its own copy of the bytes: nothing of the editor stays
// referenced, so the image outlives the window.
bool copy_annotated_image(CanvasState& state);

// Flattens, closes `window` at once and uploads on a worker; the result is
// handled by the share flow after the editor is gone.
void editor_share_action(CanvasState& state, GtkWindow* window);

// The toolbar's copy: when the image is on the clipboard, tells "Copied" and
// closes `window` (may be null); otherwise leaves the editor as it is.
void editor_copy_action(CanvasState& state, GtkWindow* window);

}  // namespace vindara
