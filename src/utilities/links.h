#pragma once
// Handing links and folders over to the desktop: which web links are safe
// to open (`link_open.h` opens them), and a folder to the file manager.

#include <string>
#include <string_view>
#include <vector>

namespace vindara {

// True for an https link with a host, and for an http link to localhost or
// 127.0.0.1. Scheme and host come from a real URI parser, so a host hidden
// behind user information ("http://localhost:x@example.org/") or inside
// brackets is read as a browser would read it; a link with user information
// is never safe.
bool is_safe_link(std::string_view link);

// The commands that would show `folder`, in the order they are tried: on KDE
// the KDE openers (kioclient takes the command word "exec"), then xdg-open.
// The folder is made absolute so that it can never read as an option.
std::vector<std::vector<std::string>> file_manager_commands(bool kde_session,
                                                            std::string_view folder);

// Starts the first of those commands that can be started; false when none
// could be. Runs no shell, waits for nothing and leaves no zombie behind.
bool start_file_manager(bool kde_session, std::string_view folder);

// GTK main thread: asks whether the session is KDE without waiting
// (is_kde_session_async) and, once that is answered on the main loop, starts
// the file manager for `folder`. Failures are dropped.
void reveal_in_file_manager(std::string_view folder);

// Starts `argv` (looked up on PATH) detached from this process: the program
// is reaped by the system, not by us. False when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace vindara
