/*
 * Keeps, on each GdkDisplay, the set of sheet addresses already added to its style cascade, so
 * install_display_css adds each sheet at most once per display. The set is attached to the display
 * and is freed with it.
 */
#include "utilities/display_css.h"

#include <memory>
#include <set>

#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

// The sheets a display has, kept on the display itself so that they go with it.
constexpr const char* kInstalledKey = "vindara-installed-css";
using InstalledSheets = std::set<const char*>;

// The set is made on first use and attached with a destroy notify that deletes it when the display
// drops its data.
InstalledSheets& installed_sheets(GdkDisplay* display) {
    if (auto* sheets =
            static_cast<InstalledSheets*>(g_object_get_data(G_OBJECT(display), kInstalledKey)))
        return *sheets;
    auto sheets = std::make_unique<InstalledSheets>();
    InstalledSheets& result = *sheets;
    g_object_set_data_full(G_OBJECT(display), kInstalledKey, sheets.release(), [](gpointer p) {
        std::unique_ptr<InstalledSheets> owned(static_cast<InstalledSheets*>(p));
    });
    return result;
}

}  // namespace

void install_display_css(const char* css, guint priority, GdkDisplay* display) {
    if (!display) display = gdk_display_get_default();
    if (!display || !css) return;
    // Sheets are keyed by address, not by text, so equal strings at two addresses would both be
    // installed.
    if (!installed_sheets(display).insert(css).second) return;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    // The length -1 means css must end with a NUL byte.
    gtk_css_provider_load_from_data(provider.get(), css, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               priority);
}

}  // namespace vindara
