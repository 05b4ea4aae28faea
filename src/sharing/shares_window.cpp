#include "sharing/shares_window.h"

#include <cstdio>

namespace vindara {

SharesWindow build_shares_window(GtkApplication*) { return {}; }

void present_shares_window(SharesWindow&) {
    std::fputs("Vindara: the shares window is not available yet\n", stderr);
}

void relocalize_shares_window(SharesWindow&) {}

}  // namespace vindara
