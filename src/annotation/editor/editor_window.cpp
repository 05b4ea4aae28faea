#include "annotation/editor/editor_window.h"

#include <utility>

namespace vindara {
namespace {

// Until the editor exists, a capture is saved and kept for copy last only.
class NoEditor final : public EditorWindow {
public:
    explicit NoEditor(GtkWindow* overlay) : overlay_(overlay) {}
    bool closed() const override { return true; }
    GtkWindow* window() const override { return nullptr; }
    void dispose() override {
        if (auto* overlay = std::exchange(overlay_, nullptr)) gtk_window_destroy(overlay);
    }
    ~NoEditor() override { dispose(); }

private:
    GtkWindow* overlay_;
};

}  // namespace

std::unique_ptr<EditorWindow> open_capture_editor(std::shared_ptr<const RgbaImage>,
                                                  std::optional<LogicalRect>, GtkWindow* overlay) {
    return std::make_unique<NoEditor>(overlay);
}

}  // namespace vindara
