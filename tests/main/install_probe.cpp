// Copied into an installed tree's bin folder beside the agent by the install
// test, this answers where a program installed there finds the agent's
// translation tables and icons, one "name value" line each.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"

namespace {

void line(const char* name, const std::string& value) {
    std::printf("%s %s\n", name, value.c_str());
}

// The file the display's icon theme gives for a name; empty when none.
std::string theme_icon_file(GtkIconTheme* theme, const char* name) {
    auto icon = vindara::GObjectPtr<GtkIconPaintable>::adopt(gtk_icon_theme_lookup_icon(
        theme, name, nullptr, 48, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
    if (!icon) return {};
    auto file = vindara::GObjectPtr<GFile>::adopt(gtk_icon_paintable_get_file(icon.get()));
    if (!file) return {};
    auto path = vindara::GCharPtr::adopt(g_file_get_path(file.get()));
    return path.get() ? path.get() : "";
}

}  // namespace

int main() {
    line("locales", vindara::locales_dir().string());
    vindara::set_app_language(vindara::AppLanguage::German);
    line("menu.quit", vindara::tr("menu.quit"));

    line("data", vindara::agent_icon_folders().data_dir.string());
    line("tray-pixmaps", std::to_string(vindara::tray_icon_pixmaps().size()));
    if (!gtk_init_check()) return 0;
    vindara::install_icon_theme_path();
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    line("app-icon", theme_icon_file(theme, "dev.tormel.vindara"));
    line("tray-icon", theme_icon_file(theme, "dev.tormel.vindara-tray"));
    line("symbolic-icon", theme_icon_file(theme, "dev.tormel.vindara-symbolic"));
    line("symbolic-loads", vindara::app_symbolic_icon_loads() ? "yes" : "no");
    return 0;
}
