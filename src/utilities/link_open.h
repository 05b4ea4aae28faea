#pragma once
// Opening a link in the browser, which needs GTK; whether a link is safe to
// open is decided in `links.h`.

#include <string>

namespace vindara {

// Opens a safe link in the user's browser; anything else is ignored. A failed
// launch is dropped. GTK main thread.
void open_link(const std::string& link);

}  // namespace vindara
