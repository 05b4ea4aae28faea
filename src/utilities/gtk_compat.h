#pragma once
// Stand-ins for the asynchronous dialogs that newer GTK releases offer
// (alert, URI launcher, file dialog), built on what GTK 4.8 already has.
// Each takes a plain options struct and a callback that runs once, on the
// GTK main thread, with the answer. All of them are called on the GTK main
// thread.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utilities/result.h"

namespace vindara {

// ---- Alert ------------------------------------------------------------------

struct AlertOptions {
    std::string message{};               // the main text
    std::string detail{};                // the secondary text; none when empty
    std::vector<std::string> buttons{};  // left to right; empty gives one "Close"
    // The button activated by Enter; -1 for none.
    int default_button = -1;
    // The answer when the alert is closed without a button (Escape, the window
    // manager's close); -1 makes that a dismissal instead.
    int cancel_button = -1;
    bool modal = true;
};

// The chosen button's index, or none when the alert was dismissed.
using AlertCallback = std::function<void(std::optional<int> chosen)>;

// Shows the alert over `parent` (may be null) and returns its window, which
// lives until the alert is answered.
GtkWindow* show_alert(GtkWindow* parent, const AlertOptions& options, AlertCallback on_answer);

// ---- URI launcher ---------------------------------------------------------

// Opens `uri` with the desktop's default handler for its scheme. `done` (may
// be empty) gets the outcome. `parent` may be null.
void launch_uri(GtkWindow* parent, const std::string& uri,
                std::function<void(Result<Unit>)> done = {});

// ---- Folder chooser -------------------------------------------------------

struct FolderChooserOptions {
    std::string title{};
    std::string accept_label{};                   // empty: the toolkit's own
    std::optional<std::string> initial_folder{};  // shown first when it exists
};

// The chosen folder's path, or none when the user cancelled.
using FolderCallback = std::function<void(std::optional<std::string> folder)>;

void choose_folder(GtkWindow* parent, const FolderChooserOptions& options,
                   FolderCallback on_answer);

// ---- Undecorated windows ----------------------------------------------------

// Call once an undecorated window is built and before it is first shown, so
// that no compositor frames it on any show. GTK 4.8 on Wayland asks KWin for
// a server-side frame when it realizes any window that draws no frame of its
// own, undecorated ones included; the request belongs to the surface made at
// realize, which the first hide drops, so only the first show was framed.
// On Wayland this realizes the window and drops that first surface at once:
// every show then starts on a surface with no request, which KWin leaves
// bare. Elsewhere it does nothing (on X11 GTK's hints already say no frame).
void prepare_undecorated_window(GtkWindow* window);

}  // namespace vindara
