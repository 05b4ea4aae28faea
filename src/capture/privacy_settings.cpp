#include "capture/privacy_settings.h"

#include <glib.h>

namespace vindara {

void open_privacy_settings() {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>("settings://"), nullptr};
    // Without G_SPAWN_DO_NOT_REAP_CHILD the child is reaped for us, so nothing
    // of it is left to release. It shares the agent's standard streams.
    g_spawn_async(nullptr, argv, nullptr,
                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr, nullptr,
                  nullptr, nullptr);
}

}  // namespace vindara
