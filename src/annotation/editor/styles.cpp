/*
 * Installs the editor's single fixed style sheet on the display through install_display_css. Its
 * rules style the window, its opaque variant, the tool and action bars, their buttons and
 * separators, the hint popovers and the choosers. The bar and window classes are added by the
 * editor code, as toolbars.cpp does for the bars.
 */
#include "annotation/editor/styles.h"

#include <gtk/gtk.h>

#include "utilities/display_css.h"

namespace vindara {
namespace {

// Equal to GTK's application style priority (GTK_STYLE_PROVIDER_PRIORITY_APPLICATION). These rules
// therefore override the theme, while a user style sheet still wins.
constexpr guint kEditorStylePriority = 600;

// The plain window is transparent; only windows that also carry the opaque class get a solid
// background. Hover and press transitions are turned off, so a button changes in one frame instead
// of animating.
constexpr const char* kEditorCss = R"css(
window.vindara-editor-window { background: none; background-color: transparent; }
window.vindara-editor-window.vindara-editor-opaque { background-color: #141417; }
.vindara-editor-bar { background-color: #1b1b1d; border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 12px; padding: 6px; box-shadow: 0 2px 8px rgba(0, 0, 0, 0.38); }
.vindara-editor-bar button, .vindara-editor-bar menubutton { color: #f5f5f7; background: none; background-image: none; border: none; box-shadow: none; padding: 0; min-width: 0; min-height: 0; transition: none; }
.vindara-editor-bar button:hover, .vindara-editor-bar menubutton:hover { background-color: rgba(255, 255, 255, 0.16); border-radius: 8px; transition: none; }
.vindara-editor-bar button:checked { background-color: rgba(255, 255, 255, 0.28); border-radius: 8px; }
.vindara-editor-bar button:disabled { color: rgba(255, 255, 255, 0.35); }
.vindara-editor-bar separator { background-color: rgba(255, 255, 255, 0.18); min-width: 1px; }
popover.vindara-editor-hint > contents { background-color: #1b1b1d; border: 1px solid rgba(255, 255, 255, 0.14); border-radius: 7px; margin: 0 4px; padding: 5px 9px; box-shadow: none; color: #f5f5f7; }
popover.vindara-editor-hint label { color: #f5f5f7; font-size: 12px; }
.vindara-editor-popover { padding: 12px 16px; }
.vindara-editor-value { font-size: 11px; }
)css";

}  // namespace

// Each call forwards the same sheet and priority.
void install_editor_styles() {
    install_display_css(kEditorCss, kEditorStylePriority);
}

}  // namespace vindara
