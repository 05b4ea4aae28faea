#pragma once
// Shortcut recorder buttons: a button that shows a stored shortcut and, once
// clicked, records the next suitable key press (rules in recorders.h). Only
// one records at a time. GTK main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/app_settings.h"
#include "settings/shortcut_settings.h"

namespace vindara {

// What a recorder's row shows; the page reads it, the recorder writes it.
using ShownPair = std::shared_ptr<ShortcutPair>;
using ShownLetter = std::shared_ptr<std::string>;

// `refresh` runs after the recorder stored a shortcut, to relabel every
// recorder of its kind (the one whose keys were taken swaps).
void attach_capture_recorder(GtkButton* button, const AppSettings& settings, ShortcutSlot slot,
                             ShownPair shown);
void attach_tool_recorder(GtkButton* button, const AppSettings& settings, AnnotationTool tool,
                          ShownLetter shown, std::function<void()> refresh);
void attach_editor_recorder(GtkButton* button, const AppSettings& settings, EditorAction action,
                            ShownPair shown, std::function<void()> refresh);

// The labels a recorder shows while idle.
std::string capture_recorder_label(ShortcutPair pair);
std::string tool_recorder_label(const std::string& letter);

// Sets the text of the button's label child, else the button's own label.
void set_button_label(GtkButton* button, const std::string& text);

// How long the refusal hint stays on a button.
inline constexpr unsigned kRefusalHintMs = 1500;

}  // namespace vindara
