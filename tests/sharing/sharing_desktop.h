/*
 * Widget helpers walk a GTK widget tree depth-first from a given root, and window helpers scan
 * GTK's list of toplevel windows, skipping hidden ones. SharingDesktop's members are all built, in
 * declaration order, before SetUp runs. So the temporary home, bus, X display and fake service
 * already exist when SetUp sets the environment, starts GTK against that display and points the
 * apiBaseURL setting at the fake service. Tests then drive the app and wait on the main loop
 * through wait_for.
 */
#pragma once
// What the sharing tests with a display share: a private X server and bus,
// temporary home folders, the loopback share service, and ways to look at
// widgets and alerts as a user would.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/app_settings.h"
#include "support/fake_share_service.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "telemetry/http_request.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

// Reads the whole file as bytes. A missing file yields an empty string, since inserting an
// unopened buffer adds nothing.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Replaces the file's content. The stream is a temporary, so it is flushed and closed at the end
// of this statement.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Pre-order: the root first, then each child's subtree in sibling order, so every helper below
// returns results in widget-tree order.
inline void for_each_widget(GtkWidget* root, const std::function<void(GtkWidget*)>& visit) {
    visit(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child))
        for_each_widget(child, visit);
}

inline std::vector<GtkWidget*> widgets_with_class(GtkWidget* root, const char* css_class) {
    std::vector<GtkWidget*> found;
    for_each_widget(root, [&](GtkWidget* widget) {
        if (gtk_widget_has_css_class(widget, css_class)) found.push_back(widget);
    });
    return found;
}

// Takes every label under root, hidden ones included, because only the widget's type is checked.
inline std::vector<std::string> label_texts(GtkWidget* root) {
    std::vector<std::string> texts;
    for_each_widget(root, [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    });
    return texts;
}

// Only the toplevel's own visibility is checked; labels inside a visible window are taken whether
// or not they are shown themselves.
inline std::vector<std::string> label_texts_of_visible_windows() {
    std::vector<std::string> texts;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // g_list_model_get_item returns a new reference, which the wrapper takes over and drops at
        // the end of each pass.
        auto window = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_list_model_get_item(toplevels, i)));
        if (!gtk_widget_get_visible(window.get())) continue;
        for (auto& text : label_texts(window.get())) texts.push_back(std::move(text));
    }
    return texts;
}

// The visible message dialogs (alerts), oldest first.
inline std::vector<GtkWindow*> visible_alerts() {
    // The pointers are borrowed: each wrapper drops its reference, so a returned window is only
    // usable while GTK still lists it.
    std::vector<GtkWindow*> alerts;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        // GtkMessageDialog is deprecated in GTK 4.10, so even its type check needs the deprecation
        // warning silenced.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GTK_IS_MESSAGE_DIALOG(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get())))
            alerts.push_back(window.get());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return alerts;
}

// Reads any string property of the dialog; for example, pass "secondary-text" for the dialog's
// secondary text.
inline std::string alert_text(GtkWindow* alert, const char* property = "text") {
    GCharPtr text;
    g_object_get(alert, property, text.out(), nullptr);
    return text.text();
}

// Emits the dialog's response with button as the response id, so handlers run as for a chosen
// button.
inline void answer_alert(GtkWindow* alert, int button) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(alert), button);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

class SharingDesktop : public ::testing::Test {
  protected:
    // Runs once per test suite, before the first test's fixture is set up.
    static void SetUpTestSuite() { http_global_init(); }
    void SetUp() override {
        // Set before GTK starts: the software renderer, and settings kept in memory so no test
        // touches a real settings store.
        env.set("GSK_RENDERER", "cairo");
        env.set("GSETTINGS_BACKEND", "memory");
        env.set("VINDARA_UTC_OFFSET_SECONDS", "0");
        // An ASSERT in SetUp ends the test here when GTK cannot open the test display.
        ASSERT_TRUE(gtk_init_check());
        settings_set_string(shared_settings(), "apiBaseURL", service.base_url());
    }
    std::filesystem::path history_path() const {
        return home.data_home() / "vindara" / "shares.json";
    }
    bool wait_for(const std::function<bool()>& done) {
        // Caps every wait at 60 seconds.
        return run_main_loop_until(done, std::chrono::seconds(60));
    }

    TempHome home;
    TestBus bus;
    // Members are destroyed in the reverse of this order, so env goes first and home last.
    TestDisplay display{1280, 800};
    FakeShareService service;
    ScopedEnv env;
};

}  // namespace vindara::testing
