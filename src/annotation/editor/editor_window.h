#pragma once
// The annotation editor as the capture completion opens it.

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "utilities/rgba_image.h"

namespace vindara {

struct LogicalRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const LogicalRect&) const = default;
};

class EditorWindow {
public:
    virtual ~EditorWindow() = default;
    // The user closed the window; the poll tick then disposes of it.
    virtual bool closed() const = 0;
    virtual GtkWindow* window() const = 0;
    virtual void dispose() = 0;
};

// Opens the editor on a captured image, placed where the image was on the
// screen. `overlay` is the region overlay's window to build the editor in, or
// null for a window of its own.
std::unique_ptr<EditorWindow> open_capture_editor(std::shared_ptr<const RgbaImage> image,
                                                  std::optional<LogicalRect> placement,
                                                  GtkWindow* overlay);

}  // namespace vindara
