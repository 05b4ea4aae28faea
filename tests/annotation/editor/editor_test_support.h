/*
 * Builds a canvas state over a blank image of the given size, with settings kept in a temporary
 * folder of its own, and counts each redraw the state asks for. Members are built in declaration
 * order: the folder, then the settings inside it, then the state that uses them.
 */
#pragma once
// A canvas state on a plain image with settings of its own, for the editor's
// tests.

#include <memory>
#include <string>

#include "annotation/editor/canvas_drag.h"
#include "support/scoped_env.h"

namespace vindara::testing {

class CanvasFixture {
  public:
    explicit CanvasFixture(std::uint32_t width = 400, std::uint32_t height = 300)
        : settings_(open_settings_suite("editor-" + std::to_string(next_suite()),
                                        folder_.path() / "settings.json")),
          state_(std::make_shared<CanvasState>(AnnotationSession(RgbaImage(width, height)),
                                               settings_)) {
        // The callback holds `this`, so the fixture must outlive any state shared out through
        // shared().
        state_->redraw = std::make_shared<const std::function<void()>>([this] { ++redraws_; });
    }

    CanvasState& state() { return *state_; }
    std::shared_ptr<CanvasState> shared() { return state_; }
    const AppSettings& settings() { return settings_; }
    int redraws() const { return redraws_; }

  private:
    // Gives each fixture its own suite name: "editor-0", then "editor-1", and so on.
    static int next_suite() {
        static int count = 0;
        return count++;
    }
    TempDir folder_{"vindara-editor"};
    AppSettings settings_;
    std::shared_ptr<CanvasState> state_;
    int redraws_ = 0;
};

}  // namespace vindara::testing
