#pragma once
// The Shortcuts page: the three capture shortcuts, the ten tool letters and
// the seven editor commands, each a recorder button, with a reset per
// section. On KDE the desktop owns the capture shortcuts, so their recorders
// are greyed out and the page offers the desktop's shortcut settings.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "hotkey/hotkey_service.h"
#include "settings/app_settings.h"
#include "settings/recorder_buttons.h"
#include "settings/shortcut_settings.h"
#include "utilities/agent_codes.h"
#include "utilities/glib_ptr.h"

namespace vindara {

struct CaptureRecorderRow {
    ShortcutSlot slot;
    ShownPair shown;
    GtkWidget* button;
};
struct ToolRecorderRow {
    AnnotationTool tool;
    ShownLetter shown;
    GtkWidget* button;
};
struct EditorRecorderRow {
    EditorAction action;
    ShownPair shown;
    GtkWidget* button;
};

// The widgets belong to the page; the page is held here too, so the record
// may outlive a window it was placed in.
struct ShortcutsPage {
    std::vector<CaptureRecorderRow> capture_recorders;
    std::shared_ptr<std::vector<ToolRecorderRow>> tool_recorders;
    std::shared_ptr<std::vector<EditorRecorderRow>> editor_recorders;
    GObjectPtr<GtkWidget> page;
    GtkWidget* capture_reset = nullptr;
    GtkWidget* tool_reset = nullptr;
    GtkWidget* editor_reset = nullptr;
    // On the page only on KDE, shown while the desktop refuses the shortcuts.
    GtkWidget* unavailable_hint = nullptr;
    GtkWidget* open_settings = nullptr;  // KDE only
    // The session's back-end the page was laid out for.
    ShortcutBackend backend = ShortcutBackend::NoSession;
};

// `status`: the portal or KDE back-end's state; none for X11 or no back-end.
// `backend`: the session's shortcut back-end, asked for by the caller
// (detect_shortcut_backend_async), as the page's layout depends on it.
ShortcutsPage build_shortcuts_page(const AppSettings& settings,
                                   std::optional<ShortcutBindingState> status,
                                   ShortcutBackend backend);

// Shows the hint exactly for Unavailable and Rejected, and the button to the
// desktop's settings exactly when the hint is hidden.
void set_shortcuts_status(ShortcutsPage& page, std::optional<ShortcutBindingState> status);

// The reset buttons' work: the default capture pairs, the default tool
// letters, the default editor shortcuts.
void reset_capture_shortcuts(const AppSettings& settings);
void reset_tool_shortcuts(const AppSettings& settings);
void reset_editor_shortcuts(const AppSettings& settings);

}  // namespace vindara
