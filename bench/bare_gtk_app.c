/* The yardstick of the residency benchmark: a GTK 4 application with nothing
 * of its own, held with no window like a tray agent.
 *
 *   bare_gtk_app             stays up until it is ended
 *   bare_gtk_app activation  prints "activation-done MICROSECONDS" (wall
 *                            clock, since the epoch) when activated, then quits
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static void on_startup(GApplication* application, gpointer data) {
    (void)data;
    g_application_hold(application);
}

static void on_activate(GApplication* application, gpointer data) {
    if (!*(const gboolean*)data) return;
    printf("activation-done %" G_GINT64_FORMAT "\n", g_get_real_time());
    fflush(stdout);
    g_application_quit(application);
}

int main(int argc, char** argv) {
    gboolean report_activation = argc > 1 && strcmp(argv[1], "activation") == 0;
    GtkApplication* application =
        gtk_application_new("dev.tormel.vindara.BareGtkApp", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), NULL);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &report_activation);
    int status = g_application_run(G_APPLICATION(application), 0, NULL);
    g_object_unref(application);
    return status;
}
