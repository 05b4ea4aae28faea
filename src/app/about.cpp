#include "app/about.h"

#include <cstdio>

namespace vindara {
void show_about_window(GtkWindow*) {
    std::fputs("Vindara: the about window is not available yet\n", stderr);
}
}  // namespace vindara
