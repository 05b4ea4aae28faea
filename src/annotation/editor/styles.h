#pragma once
// The editor's look: dark floating bars over a transparent window.

namespace vindara {

// The editor's style sheet, installed once per process on the default
// display. Without a display at the first call, nothing is installed.
void install_editor_styles();

}  // namespace vindara
