/*
 * Drives the settings window through GTK on a test X display: page selection, the general page's
 * controls that write settings at once, the legal links, and the shortcuts page with its recorders
 * under each shortcut back-end. The fixture gives each test a temporary home, a 1920 by 1080
 * display and GTK started without a session bus. After each test it closes the window and clears
 * the process-wide recorder slots. Tests either build the window and fire signals directly, or
 * show it and press real keys through XTest, waiting on the main loop for each effect.
 */
#include "settings/settings_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "capture/x11_capture.h"
#include "settings/recorders.h"
#include "settings/settings_cases.h"
#include "settings/settings_rules.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/capture_saving.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"
#include "utilities/png_encoding.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text a button shows: its label child's, else its own label.
std::string button_label(GtkButton* button) {
    // Prefers a label child over the button's own label. With neither, the text is empty, which
    // never matches a translated label.
    GtkWidget* child = gtk_button_get_child(button);
    if (child && GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
    const char* label = gtk_button_get_label(button);
    return label ? label : "";
}
using testing::run_main_loop_until;

// Visits each widget before its children and children in sibling order, so find_all returns
// widgets in layout order. The tests index those results by position.
void walk(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
    visit(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        walk(child, visit);
}

// Widgets of one type in layout order.
std::vector<GtkWidget*> find_all(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> found;
    walk(root, [&](GtkWidget* widget) {
        // The check also matches subtypes, so asking for GTK_TYPE_BUTTON also finds link buttons.
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
    });
    return found;
}

std::string check_text(GtkWidget* check) {
    GtkWidget* label = gtk_check_button_get_child(GTK_CHECK_BUTTON(check));
    // A check button without a child label gives an empty string.
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// Returns the first check button with exactly that text, or null. Callers assert non-null where
// the test depends on it.
GtkWidget* check_labelled(GtkWidget* root, const std::string& text) {
    for (GtkWidget* check : find_all(root, GTK_TYPE_CHECK_BUTTON))
        if (check_text(check) == text) return check;
    return nullptr;
}

int selected_row(const SettingsWindow& window) {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(window.navigation));
    // Gives -1 when no row is selected, so it cannot be mistaken for the first row's index 0.
    return row ? gtk_list_box_row_get_index(row) : -1;
}

class SettingsWindowTest : public ::testing::Test {
  protected:
    // If GTK cannot start, the test ends here, before any widget is made.
    void SetUp() override { ASSERT_TRUE(testing::start_gtk_without_bus(env_)); }
    void TearDown() override {
        // Closing runs before the slots are cleared. The remembered combination is dropped too,
        // otherwise the next test's first routed press could be swallowed.
        if (window_) close_settings_window(*window_);
        window_.reset();
        clear_recorder_slots();
        recorder_slots().last_recorded.reset();
    }

    // The file the app reads under the temporary config home. Tests seed it before building and
    // read it back to see what was written.
    fs::path settings_file() const { return home_.config_home() / "vindara" / "settings.json"; }

    SettingsWindow& build(std::string_view page,
                          std::optional<ShortcutBindingState> status = std::nullopt,
                          ShortcutBackend backend = ShortcutBackend::X11) {
        // Replaces any earlier window held in window_. Tests that build twice close the first
        // window before building again.
        window_ = build_settings_window(nullptr, page, status, backend);
        return *window_;
    }

    // Shown, laid out, and with the pointer over it: without a window
    // manager the keyboard follows the pointer.
    SettingsWindow& show(std::string_view page) {
        SettingsWindow& window = build(page);
        present_settings_window(window);
        GtkWidget* widget = GTK_WIDGET(window.window.get());
        // Waits until the window is mapped with a real width, because the pointer position below
        // is computed from that width.
        EXPECT_TRUE(run_main_loop_until(
            [&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }));
        // Puts the pointer inside the window, half its width across, so that the keyboard follows
        // it there.
        EXPECT_TRUE(display_.move_pointer(gtk_widget_get_width(widget) / 2, 40));
        EXPECT_TRUE(run_main_loop_until([&] { return gtk_window_is_active(window.window.get()); }));
        return window;
    }

    // Presses the keys in order and releases them in reverse, through XTest.
    void press(std::initializer_list<std::uint32_t> keysyms) {
        std::vector<xcb_keycode_t> codes;
        for (std::uint32_t keysym : keysyms) {
            // Each keysym must map to a keycode on the test display's keyboard. A missing one
            // fails the test rather than pressing some other key.
            auto code = display_.keycode_for(keysym);
            ASSERT_TRUE(code.has_value()) << std::hex << keysym;
            codes.push_back(*code);
        }
        // All keys go down before any come up, so the modifiers are held while the last key is
        // pressed. Releasing in reverse lifts the last key first.
        for (xcb_keycode_t code : codes) ASSERT_TRUE(display_.press_key(code));
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            ASSERT_TRUE(display_.release_key(*it));
        // Sends the requests to the X server. GTK still sees the events only when the main loop
        // runs.
        display_.sync();
    }

    // Clicks the recorder and waits until it records with the focus.
    void start(GtkWidget* button) {
        g_signal_emit_by_name(button, "clicked");
        // Keys reach the recorder only through the focused button, so the wait is for focus. The
        // hint on the label then shows that recording has begun.
        ASSERT_TRUE(run_main_loop_until([&] { return gtk_widget_has_focus(button); }));
        ASSERT_EQ(button_label(GTK_BUTTON(button)), tr("settings.shortcut.recordingHint"));
    }

    // Lets the keys just pressed arrive.
    void settle() {
        display_.sync();
        // A fixed wait, for checks that a press changed nothing and so have no event to wait for.
        testing::run_main_loop_for(250ms);
    }

    // For looking at the window as a user would: set VINDARA_TEST_SHOTS to a
    // folder and each call leaves a PNG of the screen there.
    void shot(const std::string& name) {
        const char* folder = std::getenv("VINDARA_TEST_SHOTS");
        // Without the variable nothing happens, so normal runs take no pictures and spend no extra
        // time.
        if (!folder) return;
        testing::run_main_loop_for(400ms);
        CaptureOutcome outcome = capture_x11_screen({});
        // A failure to capture or encode just skips the picture, so pictures never fail a test.
        if (!outcome.is_image()) return;
        auto png = encode_png(outcome.image().image);
        if (!png) return;
        std::ofstream(fs::path(folder) / (name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<long>(png->size()));
    }

    testing::TempHome home_;
    testing::TestDisplay display_{1920, 1080};
    testing::ScopedEnv env_;
    // Optional, so a test can close one window and build another. TearDown closes whatever window
    // is left.
    std::optional<SettingsWindow> window_;
};

// The size is 72 percent of the monitor, held between 640 by 440 and 800 by 600. For example, 1024
// by 768 gives 737.28 by 552.96, which rounds to 737 by 553. 1920 by 1080 is capped at 800 by 600,
// 800 by 600 is raised to 640 by 440, and with no monitor the upper limit is used.
TEST(SettingsWindowSizeRule, SeventyTwoPercentHeldToItsLimits) {
    struct Case {
        std::optional<std::array<int, 2>> monitor;
        SettingsWindowSize size;
    } cases[] = {
        {std::array{1920, 1080}, {800, 600}}, {std::array{1024, 768}, {737, 553}},
        {std::array{800, 600}, {640, 440}},   {std::array{1000, 700}, {720, 504}},
        {std::nullopt, {800, 600}},
    };
    for (const Case& c : cases) EXPECT_EQ(settings_window_size(c.monitor), c.size);
}

TEST_F(SettingsWindowTest, PagesAreChosenByTheirExactNames) {
    SettingsWindow& window = build("shortcuts");
    int width = 0;
    int height = 0;
    // On the 1920 by 1080 display, the size rule's cap gives 800 by 600.
    gtk_window_get_default_size(window.window.get(), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(std::string(gtk_window_get_title(window.window.get())), "Settings\u2026");
    // Closing hides the window rather than destroying it, so the same window can be presented
    // again, as a later test does.
    EXPECT_TRUE(gtk_window_get_hide_on_close(window.window.get()));
    EXPECT_EQ(current_settings_page(window), "shortcuts");
    EXPECT_EQ(selected_row(window), 1);

    // "about" is not a page name, so the shortcuts page and its row stay selected.
    select_settings_page(window, "about");
    EXPECT_EQ(current_settings_page(window), "shortcuts");
    EXPECT_EQ(selected_row(window), 1);
    select_settings_page(window, "legal");
    EXPECT_EQ(current_settings_page(window), "legal");
    EXPECT_EQ(selected_row(window), 2);
    // The user's click on a row shows its page.
    gtk_list_box_select_row(GTK_LIST_BOX(window.navigation),
                            gtk_list_box_get_row_at_index(GTK_LIST_BOX(window.navigation), 0));
    EXPECT_EQ(current_settings_page(window), "general");

    for (std::string_view other : {"Shortcuts", "", "about"}) {
        // The previous round's window is closed before build replaces it in window_.
        close_settings_window(window);
        SettingsWindow& again = build(other);
        EXPECT_EQ(current_settings_page(again), "general") << other;
        EXPECT_EQ(selected_row(again), 0) << other;
    }
}

// The seed mixes accepted and unaccepted values. Each control falls back to its default for a
// value it does not accept, and building must leave the file's bytes unchanged.
TEST_F(SettingsWindowTest, SeededSettingsShowAndBuildingWritesNothing) {
    const std::string seeded =
        R"({"appLanguage":"sr-Cyrl","saveFormat":"JPEG","uploadFormat":"jpeg",)"
        R"("shareExpirationDays":"30","annotationTool":"pixelate",)"
        R"("annotationStrokeWidth":"abc","includeCursor":"1","annotationColorHex":"#00FF00"})";
    write_text(settings_file(), seeded);
    SettingsWindow& window = build("general");
    GtkWidget* page = window.general_page;

    auto drops = find_all(page, GTK_TYPE_DROP_DOWN);
    ASSERT_EQ(drops.size(), 5u) << "language, format, tool, expiry, upload format";
    auto item = [](GtkWidget* drop) { return gtk_drop_down_get_selected(GTK_DROP_DOWN(drop)); };
    // Indexes are positions in each drop-down's item list. "JPEG" in capitals does not match, so
    // the format falls back to item 0.
    EXPECT_EQ(item(drops[0]), 7u) << "sr-Cyrl";
    EXPECT_EQ(item(drops[1]), 0u) << "only exactly \"jpeg\" is JPEG";
    EXPECT_EQ(item(drops[2]), 7u) << "pixelate";
    EXPECT_EQ(item(drops[3]), 0u) << "30 days is the server's default";
    EXPECT_EQ(item(drops[4]), 1u);

    EXPECT_TRUE(gtk_check_button_get_active(
        GTK_CHECK_BUTTON(check_labelled(page, tr("settings.menuBar.label")))))
        << "an absent tray setting shows the tray";
    EXPECT_FALSE(gtk_check_button_get_active(
        GTK_CHECK_BUTTON(check_labelled(page, tr("settings.analytics.label")))));
    EXPECT_TRUE(gtk_check_button_get_active(
        GTK_CHECK_BUTTON(check_labelled(page, tr("settings.cursor.label")))));

    // The unparsable width "abc" is shown as the default 15 px.
    bool shows_default_width = false;
    for (GtkWidget* label : find_all(page, GTK_TYPE_LABEL))
        if (std::string(gtk_label_get_text(GTK_LABEL(label))) == "15 px")
            shows_default_width = true;
    EXPECT_TRUE(shows_default_width);
    auto colors = find_all(page, GTK_TYPE_COLOR_BUTTON);
    ASSERT_EQ(colors.size(), 1u);
    GdkRGBA rgba;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(colors[0]), &rgba);
    // The seeded #00FF00 gives full green.
    EXPECT_FLOAT_EQ(rgba.green, 1.0f);

    // Filling the controls from the file wrote nothing back.
    EXPECT_EQ(read_text(settings_file()), seeded);

    // Choices are written at once.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(drops[1]), 1);
    EXPECT_EQ(settings_get_string(shared_settings(), "saveFormat"), "jpeg");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(drops[1]), 0);
    EXPECT_EQ(settings_get_string(shared_settings(), "saveFormat"), "png");
    // Item 1 of the expiry list stores 7 days.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(drops[3]), 1);
    EXPECT_EQ(settings_get_string(shared_settings(), "shareExpirationDays"), "7");
    // Item 9 of the tool list is crop.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(drops[2]), 9);
    EXPECT_EQ(settings_get_string(shared_settings(), "annotationTool"), "crop");
    GdkRGBA orange{1.0f, 0.5f, 0.0f, 1.0f};
    // Components are scaled to 0..255 and written as upper-case hex. Green 0.5 gives 127.5 and is
    // written as 7F, that is 127.
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(colors[0]), &orange);
    EXPECT_EQ(settings_get_string(shared_settings(), "annotationColorHex"), "#FF7F00");
}

TEST_F(SettingsWindowTest, ThicknessScaleWritesItsValueAndShowsIt) {
    // 80 is beyond the scale's range, so it shows how an out-of-range stored width is handled.
    write_text(settings_file(), R"({"annotationStrokeWidth":"80"})");
    SettingsWindow& window = build("general");
    auto scales = find_all(window.general_page, GTK_TYPE_SCALE);
    ASSERT_EQ(scales.size(), 1u);
    GtkRange* scale = GTK_RANGE(scales[0]);
    // Held to the scale's end, while the label says what is stored.
    EXPECT_EQ(gtk_range_get_value(scale), 60.0);
    GtkWidget* value = gtk_widget_get_next_sibling(scales[0]);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(value)), "80 px");
    EXPECT_EQ(settings_get_string(shared_settings(), "annotationStrokeWidth"), "80");

    // Moving the scale writes the new width at once and relabels it.
    gtk_range_set_value(scale, 22);
    EXPECT_EQ(settings_get_string(shared_settings(), "annotationStrokeWidth"), "22");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(value)), "22 px");
}

// Turning analytics off stores false, leaves the event queue reading as empty, and deletes the
// crash report files.
TEST_F(SettingsWindowTest, AnalyticsOffEmptiesTheQueueAndDeletesCrashReports) {
    write_text(settings_file(), R"({"sendAnalytics":"true"})");
    fs::path queue = home_.state_home() / "vindara" / "analytics.json";
    fs::path report = home_.state_home() / "vindara" / "crash-reports" / "one.json";
    write_text(queue, R"({"name":"app_started"})"
                      "\n");
    write_text(report, "{}");
    SettingsWindow& window = build("general");
    GtkWidget* analytics = check_labelled(window.general_page, tr("settings.analytics.label"));
    ASSERT_NE(analytics, nullptr);
    ASSERT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(analytics)));

    gtk_check_button_set_active(GTK_CHECK_BUTTON(analytics), false);
    EXPECT_EQ(settings_get_string(shared_settings(), "sendAnalytics"), "false");
    EXPECT_EQ(read_text(queue), "");
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(SettingsWindowTest, LaunchAtLoginThatCannotBeWrittenSwitchesBack) {
    // A plain file where the autostart folder belongs makes writing the login entry fail.
    write_text(home_.config_home() / "autostart", "a file where the folder should be");
    SettingsWindow& window = build("general");
    GtkWidget* login = check_labelled(window.general_page, tr("settings.login.label"));
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(gtk_widget_is_sensitive(login));
    ASSERT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(login)));

    ::testing::internal::CaptureStderr();
    // The failed write prints one line to stderr, naming the translated error and then the cause
    // in parentheses, and switches the check back off.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(login), true);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(login)));
    EXPECT_TRUE(printed.starts_with("Vindara: " + tr("error.loginItem") + " (")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1)
        << "switching back writes nothing";

    // Once the folder can be made, the switch writes the entry.
    fs::remove(home_.config_home() / "autostart");
    // With the blocking file gone, turning the switch on creates the entry and turning it off
    // removes it again.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(login), true);
    EXPECT_TRUE(fs::exists(home_.config_home() / "autostart" / "dev.tormel.vindara.desktop"));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(login), false);
    EXPECT_FALSE(fs::exists(home_.config_home() / "autostart" / "dev.tormel.vindara.desktop"));
}

// Returns the first button with exactly that label, or null.
GtkWidget* button_labelled(GtkWidget* root, const std::string& text) {
    for (GtkWidget* button : find_all(root, GTK_TYPE_BUTTON))
        if (button_label(GTK_BUTTON(button)) == text) return button;
    return nullptr;
}

TEST_F(SettingsWindowTest, ShowInFolderMakesTheDefaultFolderAndOpensIt) {
    // The stubbed xdg-open records each call's arguments instead of opening anything.
    testing::StubPrograms stubs(testing::StubPrograms::Path::kStubsOnly);
    stubs.add("xdg-open");
    SettingsWindow& window = build("general");
    fs::path folder = default_save_directory();
    // The default folder does not exist yet; revealing it must create it.
    ASSERT_FALSE(fs::exists(folder));
    GtkWidget* reveal = button_labelled(window.general_page, tr("settings.location.reveal"));
    ASSERT_NE(reveal, nullptr);
    bool shows_folder = false;
    for (GtkWidget* label : find_all(window.general_page, GTK_TYPE_LABEL))
        if (gtk_label_get_text(GTK_LABEL(label)) == folder.string()) shows_folder = true;
    EXPECT_TRUE(shows_folder);

    g_signal_emit_by_name(reveal, "clicked");
    // The opener starts once the main loop has the KDE answer.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !stubs.calls().empty(); }));
    // Exactly one call, whose only argument is the folder.
    auto calls = stubs.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{folder.string()}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(settings_get_string(shared_settings(), "saveDirectoryPath").has_value())
        << "showing the folder stores nothing";
}

// g_list_model_get_item returns a new reference, which adopt takes over and releases at the end of
// each iteration. Among visible file chooser dialogs the last one listed is returned, or null if
// there is none.
GtkWidget* open_file_chooser() {
    GtkWidget* found = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWidget>::adopt(
            static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
        if (GTK_IS_FILE_CHOOSER_DIALOG(window.get()) && gtk_widget_get_visible(window.get()))
            found = window.get();
    }
    return found;
}

TEST_F(SettingsWindowTest, TheFolderDialogStoresAChosenFolderAndNothingWhenCancelled) {
    // Shown rather than only built, so the dialog it opens is a real toplevel the search can find.
    SettingsWindow& window = show("general");
    GtkWidget* choose = button_labelled(window.general_page, tr("settings.location.choose"));
    ASSERT_NE(choose, nullptr);
    auto shows = [&](const std::string& text) {
        for (GtkWidget* label : find_all(window.general_page, GTK_TYPE_LABEL))
            if (gtk_label_get_text(GTK_LABEL(label)) == text) return true;
        return false;
    };

    g_signal_emit_by_name(choose, "clicked");
    ASSERT_TRUE(run_main_loop_until([] { return open_file_chooser() != nullptr; }));
    // A cancelled dialog stores no path, and the page keeps showing the default folder.
    gtk_dialog_response(GTK_DIALOG(open_file_chooser()), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(run_main_loop_until([] { return open_file_chooser() == nullptr; }));
    EXPECT_FALSE(settings_get_string(shared_settings(), "saveDirectoryPath").has_value());
    EXPECT_TRUE(shows(default_save_directory().string()));

    fs::path chosen = home_.root() / "Shots here";
    fs::create_directories(chosen);
    g_signal_emit_by_name(choose, "clicked");
    ASSERT_TRUE(run_main_loop_until([] { return open_file_chooser() != nullptr; }));
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(chosen.c_str()));
    GtkWidget* dialog = open_file_chooser();
    // With nothing selected inside it, the folder shown is the one chosen.
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), file.get(), nullptr));
    // The chooser may report the new folder only later, so the test waits until it is returned
    // before accepting.
    ASSERT_TRUE(run_main_loop_until([&] {
        auto shown = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        return shown && g_file_equal(shown.get(), file.get());
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // The path is stored when the dialog's response is handled, hence the wait.
    ASSERT_TRUE(run_main_loop_until(
        [&] { return settings_get_string(shared_settings(), "saveDirectoryPath").has_value(); }));
    EXPECT_EQ(settings_get_string(shared_settings(), "saveDirectoryPath"), chosen.string());
    EXPECT_TRUE(shows(chosen.string()));
}

// There must be five link buttons, in order. Each points at the product site plus a fixed path and
// is labelled with its translation, or with the fallback when there is none.
TEST_F(SettingsWindowTest, LegalPageListsTheFiveLinksInOrder) {
    SettingsWindow& window = build("legal");
    GtkWidget* legal = gtk_stack_get_child_by_name(GTK_STACK(window.stack), "legal");
    auto links = find_all(legal, GTK_TYPE_LINK_BUTTON);
    ASSERT_EQ(links.size(), 5u);
    const char* paths[] = {"/privacy", "/terms", "/eula", "/feedback", "/support"};
    for (std::size_t i = 0; i < links.size(); ++i) {
        std::string uri = gtk_link_button_get_uri(GTK_LINK_BUTTON(links[i]));
        EXPECT_EQ(uri, std::string(kProductSite) + paths[i]);
        EXPECT_TRUE(uri.starts_with("https://"));
        EXPECT_EQ(button_label(GTK_BUTTON(links[i])),
                  translated_or(legal_link_rows()[i].link_key, legal_link_rows()[i].link_fallback));
    }
}

std::vector<std::string> labels_of(const std::vector<GtkWidget*>& buttons) {
    std::vector<std::string> labels;
    for (GtkWidget* button : buttons) labels.push_back(button_label(GTK_BUTTON(button)));
    return labels;
}

// A widget counts as placed once it has a parent; an unplaced widget is not part of the page.
bool placed(GtkWidget* widget) {
    return gtk_widget_get_parent(widget) != nullptr;
}

// On X11 and on the portal back-end the three capture recorders are usable and show the region,
// window and screen defaults. The unavailable hint is never placed and there is no system-settings
// button, even when the portal reports Unavailable.
TEST_F(SettingsWindowTest, ShortcutsPageOnX11AndPortalSessions) {
    for (bool portal : {false, true}) {
        SettingsWindow& window = build(
            "shortcuts", portal ? std::optional(ShortcutBindingState::Unavailable) : std::nullopt,
            portal ? ShortcutBackend::Portal : ShortcutBackend::X11);
        ShortcutsPage& page = window.shortcuts;
        ASSERT_EQ(page.capture_recorders.size(), 3u);
        std::vector<GtkWidget*> capture;
        for (const auto& row : page.capture_recorders) {
            capture.push_back(row.button);
            EXPECT_TRUE(gtk_widget_is_sensitive(row.button));
        }
        EXPECT_EQ(labels_of(capture),
                  (std::vector<std::string>{"Ctrl+Shift+9", "Ctrl+Shift+w", "Ctrl+Shift+s"}));
        EXPECT_FALSE(placed(page.unavailable_hint)) << "whatever the status";
        EXPECT_EQ(page.open_settings, nullptr);
        EXPECT_TRUE(gtk_widget_is_sensitive(page.capture_reset));
        // The capture card holds the three rows and the reset button.
        GtkWidget* rows = gtk_widget_get_parent(page.capture_reset);
        EXPECT_EQ(gtk_widget_get_last_child(rows), page.capture_reset);
        int children = 0;
        for (GtkWidget* child = gtk_widget_get_first_child(rows); child;
             child = gtk_widget_get_next_sibling(child))
            ++children;
        EXPECT_EQ(children, 4);
        // Closed before the next round's build replaces window_.
        close_settings_window(window);
    }
}

TEST_F(SettingsWindowTest, ShortcutsPageOnKdeHandsTheKeysToTheDesktop) {
    // Under the Kde back-end the desktop holds the capture keys: the recorder buttons are
    // insensitive and point to system settings, and the capture reset is disabled.
    SettingsWindow& window =
        build("shortcuts", ShortcutBindingState::Unavailable, ShortcutBackend::Kde);
    ShortcutsPage& page = window.shortcuts;
    for (const auto& row : page.capture_recorders) {
        EXPECT_FALSE(gtk_widget_is_sensitive(row.button));
        EXPECT_EQ(button_label(GTK_BUTTON(row.button)), "Set in System Settings");
    }
    ASSERT_NE(page.open_settings, nullptr);
    EXPECT_FALSE(gtk_widget_is_sensitive(page.capture_reset));
    // Wayland hint, the unavailable hint, the button, then the reset.
    EXPECT_EQ(gtk_widget_get_next_sibling(page.unavailable_hint), page.open_settings);
    EXPECT_EQ(gtk_widget_get_next_sibling(page.open_settings), page.capture_reset);
    GtkWidget* wayland_hint = gtk_widget_get_prev_sibling(page.unavailable_hint);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(wayland_hint)),
                 tr("settings.shortcuts.waylandHint").c_str());

    // Unavailable shows the hint and hides the button, Bound does the reverse, and Rejected
    // behaves like Unavailable.
    EXPECT_TRUE(gtk_widget_get_visible(page.unavailable_hint));
    EXPECT_FALSE(gtk_widget_get_visible(page.open_settings));
    set_shortcuts_unavailable_hint(window, ShortcutBindingState::Bound);
    EXPECT_FALSE(gtk_widget_get_visible(page.unavailable_hint));
    EXPECT_TRUE(gtk_widget_get_visible(page.open_settings));
    set_shortcuts_unavailable_hint(window, ShortcutBindingState::Rejected);
    EXPECT_TRUE(gtk_widget_get_visible(page.unavailable_hint));
    EXPECT_FALSE(gtk_widget_get_visible(page.open_settings));
}

TEST_F(SettingsWindowTest, ResetsWriteTheDefaultsAndRelabelEveryRow) {
    // Custom capture, tool and editor bindings are seeded, so each reset visibly changes its rows.
    write_text(
        settings_file(),
        R"({"captureKeyCode":"97","captureModifiers":"12","toolShortcuts":"{\"pen\":\"x\",\"arrow\":\"p\"}",)"
        R"("editorShortcuts":"{\"undo\":\"121:4\"}"})");
    SettingsWindow& window = build("shortcuts");
    ShortcutsPage& page = window.shortcuts;
    // Key 97 with modifiers 12 is labelled Ctrl+Alt+a.
    EXPECT_EQ(button_label(GTK_BUTTON(page.capture_recorders[0].button)), "Ctrl+Alt+a");
    // The pen's stored letter x is shown in upper case.
    EXPECT_EQ(button_label(GTK_BUTTON((*page.tool_recorders)[0].button)), "X");

    // The capture reset writes all six default values rather than removing them. Region, window
    // and screen all use modifiers 5 with the keys 57, 119 and 115, labelled Ctrl+Shift+9, w and
    // s.
    g_signal_emit_by_name(page.capture_reset, "clicked");
    for (auto [key, value] : {std::pair{"captureKeyCode", "57"},
                              {"captureModifiers", "5"},
                              {"captureWindowKeyCode", "119"},
                              {"captureWindowModifiers", "5"},
                              {"captureScreenKeyCode", "115"},
                              {"captureScreenModifiers", "5"}})
        EXPECT_EQ(settings_get_string(shared_settings(), key), value) << key;
    EXPECT_EQ(button_label(GTK_BUTTON(page.capture_recorders[0].button)), "Ctrl+Shift+9");
    // shown tracks the pair the button displays, so the reset updates it too.
    EXPECT_EQ(*page.capture_recorders[0].shown, (ShortcutPair{57, 5}));

    g_signal_emit_by_name(page.tool_reset, "clicked");
    // Unlike the capture reset, the tool reset removes the stored value, and the rows fall back to
    // the default letters.
    EXPECT_FALSE(settings_get_string(shared_settings(), "toolShortcuts").has_value());
    std::vector<GtkWidget*> tools;
    for (const auto& row : *page.tool_recorders) tools.push_back(row.button);
    EXPECT_EQ(labels_of(tools),
              (std::vector<std::string>{"P", "A", "R", "O", "T", "L", "H", "M", "B", "C"}));

    g_signal_emit_by_name(page.editor_reset, "clicked");
    EXPECT_FALSE(settings_get_string(shared_settings(), "editorShortcuts").has_value());
    for (const auto& row : *page.editor_recorders)
        EXPECT_EQ(*row.shown, default_editor_shortcut(row.action));
    // The editor reset also removes its stored value, and every row's shown pair returns to its
    // action's default.
    EXPECT_EQ(button_label(GTK_BUTTON((*page.editor_recorders)[0].button)), "Ctrl+z");
}

// X keysyms for left-hand modifier keys, used with press().
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kSuperL = 0xffeb;

TEST_F(SettingsWindowTest, CaptureRecordersThroughRealKeys) {
    // The screen slot on something else, so Ctrl+Shift+S is free.
    write_text(settings_file(), R"({"captureScreenKeyCode":"112","captureScreenModifiers":"12"})");
    SettingsWindow& window = show("shortcuts");
    GtkWidget* region = window.shortcuts.capture_recorders[0].button;

    // Shift+9: refused, with the hint for its time, then the stored keys.
    start(region);
    // Shift+9 is refused. The label shows the reason and the tooltip the hint, recording stops,
    // and the stored key stays 57.
    press({kShiftL, '9'});
    ASSERT_TRUE(run_main_loop_until(
        [&] { return button_label(GTK_BUTTON(region)) == "Must include Ctrl, Alt or Super"; }));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(region), tr("settings.shortcut.hint").c_str());
    EXPECT_FALSE(recorder_slots().recording);
    EXPECT_EQ(settings_get_string(shared_settings(), "captureKeyCode"), "57");
    // The refusal text stays only for a while, so the longer 10 s wait covers its timer before the
    // stored keys return, along with the usual tooltip.
    ASSERT_TRUE(run_main_loop_until(
        [&] { return button_label(GTK_BUTTON(region)) == "Ctrl+Shift+9"; }, 10s));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(region), tr("settings.shortcut.recordHint").c_str());

    // Ctrl+Shift+S: the base key with Control and Shift.
    start(region);
    // The base key s (115) is stored with modifiers 5, the Control and Shift the label names.
    press({kControlL, kShiftL, 's'});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    EXPECT_EQ(settings_get_string(shared_settings(), "captureKeyCode"), "115");
    EXPECT_EQ(settings_get_string(shared_settings(), "captureModifiers"), "5");
    EXPECT_EQ(button_label(GTK_BUTTON(region)), "Ctrl+Shift+s");
    EXPECT_EQ(*window.shortcuts.capture_recorders[0].shown, (ShortcutPair{115, 5}));
    // The press that was recorded fires its own shortcut once; it is swallowed.
    EXPECT_TRUE(route_hotkey_to_recorder(115, 5));
    EXPECT_FALSE(route_hotkey_to_recorder(115, 5));

    // The window slot's keys stay the window slot's.
    GtkWidget* screen = window.shortcuts.capture_recorders[2].button;
    start(screen);
    // Ctrl+Shift+w is the window slot's 119 with 5, so the screen slot refuses it and keeps 112.
    press({kControlL, kShiftL, 'w'});
    ASSERT_TRUE(run_main_loop_until(
        [&] { return button_label(GTK_BUTTON(screen)) == "Must include Ctrl, Alt or Super"; }));
    EXPECT_EQ(settings_get_string(shared_settings(), "captureScreenKeyCode"), "112");

    // A function key with a modifier; a lone Control first changes nothing.
    // (X servers keep Ctrl+Alt+F1..F12 for switching consoles, so Super
    // stands in here for the Ctrl+Alt of the key rules' table.)
    start(screen);
    // A lone Control is ignored; settle is needed because there is no event to wait for.
    press({kControlL});
    settle();
    EXPECT_TRUE(recorder_slots().recording);
    press({kSuperL, 0xffc2});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    // F5 is stored as its keyval, 65474 (0xffc2), and Super as the mask 67108864 (1 << 26).
    EXPECT_EQ(settings_get_string(shared_settings(), "captureScreenKeyCode"), "65474");
    EXPECT_EQ(settings_get_string(shared_settings(), "captureScreenModifiers"), "67108864");

    // Escape gives up; the stored keys stay.
    start(screen);
    // Escape (0xff1b) cancels, so the label returns to the Super+F5 just stored.
    press({0xff1b});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    EXPECT_EQ(button_label(GTK_BUTTON(screen)), "Super+F5");
}

TEST_F(SettingsWindowTest, CapsLockStillRecordsTheLetterItsLabelNames) {
    SettingsWindow& window = show("shortcuts");
    GtkWidget* region = window.shortcuts.capture_recorders[0].button;
    // With Caps Lock on, k arrives as K with the lock bit. The stored pair is still k (107) with
    // Control alone (4).
    press({0xffe5});  // Caps Lock on
    start(region);
    press({kControlL, 'k'});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    // Turned off again so the later tests do not run with Caps Lock on.
    press({0xffe5});  // and off again
    EXPECT_EQ(settings_get_string(shared_settings(), "captureKeyCode"), "107");
    EXPECT_EQ(settings_get_string(shared_settings(), "captureModifiers"), "4");
    EXPECT_EQ(button_label(GTK_BUTTON(region)), "Ctrl+k");
}

TEST_F(SettingsWindowTest, ToolAndEditorRecordersThroughRealKeys) {
    SettingsWindow& window = show("shortcuts");
    auto& tools = *window.shortcuts.tool_recorders;
    GtkWidget* pen = tools[0].button;
    GtkWidget* arrow = tools[1].button;

    start(pen);
    // Both presses are ignored rather than refused, so recording goes on without any refusal text.
    press({kShiftL, 'x'});
    press({kControlL, 'x'});
    settle();
    EXPECT_TRUE(recorder_slots().recording) << "Shift+x and Ctrl+x are ignored";
    press({'x'});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    EXPECT_EQ(tool_shortcut(shared_settings(), AnnotationTool::Pen), "x");
    EXPECT_EQ(button_label(GTK_BUTTON(pen)), "X");

    // Taking the arrow's letter moves the arrow, and its row says so.
    start(pen);
    press({'a'});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    EXPECT_EQ(button_label(GTK_BUTTON(pen)), "A");
    // The test checks only that the arrow moved off A and that its row shows where the arrow now
    // is, not which letter it took.
    EXPECT_EQ(button_label(GTK_BUTTON(arrow)),
              tool_recorder_label(tool_shortcut(shared_settings(), AnnotationTool::Arrow)));
    EXPECT_NE(button_label(GTK_BUTTON(arrow)), "A");
    EXPECT_EQ(*tools[1].shown, tool_shortcut(shared_settings(), AnnotationTool::Arrow));

    auto& editor = *window.shortcuts.editor_recorders;
    // Index 2 of the editor rows is Copy, as the stored action checked below shows.
    GtkWidget* copy = editor[2].button;
    start(copy);
    // A plain c is refused for Copy, with the refusal text on the label.
    press({'c'});
    ASSERT_TRUE(run_main_loop_until(
        [&] { return button_label(GTK_BUTTON(copy)) == "Must include Ctrl, Alt or Super"; }));
    start(copy);
    press({kControlL, kShiftL, 'c'});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    // Stored as c (99) with modifiers 5, Control and Shift.
    EXPECT_EQ(editor_shortcut(shared_settings(), EditorAction::Copy), (ShortcutPair{99, 5}));
    EXPECT_EQ(button_label(GTK_BUTTON(copy)), "Ctrl+Shift+c");

    // Index 5 is Delete. F5 is refused and the default stays, while plain Delete is accepted with
    // no modifiers.
    GtkWidget* remove = editor[5].button;
    start(remove);
    press({0xffc2});
    ASSERT_TRUE(run_main_loop_until(
        [&] { return button_label(GTK_BUTTON(remove)) == "Must include Ctrl, Alt or Super"; }));
    EXPECT_EQ(editor_shortcut(shared_settings(), EditorAction::Delete),
              default_editor_shortcut(EditorAction::Delete));
    start(remove);
    press({0xffff});
    ASSERT_TRUE(run_main_loop_until([&] { return !recorder_slots().recording; }));
    EXPECT_EQ(editor_shortcut(shared_settings(), EditorAction::Delete), (ShortcutPair{0xffff, 0}));
}

TEST_F(SettingsWindowTest, ARecordingCaptureRecorderTakesTheGlobalShortcutPressed) {
    SettingsWindow& window = show("shortcuts");
    GtkWidget* window_slot = window.shortcuts.capture_recorders[1].button;
    start(window_slot);
    // The region's own keys stay the region's; the recorder goes on.
    EXPECT_TRUE(route_hotkey_to_recorder('9', 5));
    EXPECT_TRUE(recorder_slots().recording);
    EXPECT_EQ(settings_get_string(shared_settings(), "captureWindowKeyCode"), "119");
    // A free combination is stored as the back-end reported it.
    EXPECT_TRUE(route_hotkey_to_recorder('k', 12));
    EXPECT_FALSE(recorder_slots().recording);
    EXPECT_EQ(settings_get_string(shared_settings(), "captureWindowKeyCode"), "107");
    EXPECT_EQ(settings_get_string(shared_settings(), "captureWindowModifiers"), "12");
    EXPECT_EQ(button_label(GTK_BUTTON(window_slot)), "Ctrl+Alt+k");
    // It fired already: the next press of it is a capture again.
    EXPECT_FALSE(route_hotkey_to_recorder('k', 12));

    // Hiding the window stops even a tool recorder, which would otherwise
    // swallow every press unseen.
    start((*window.shortcuts.tool_recorders)[0].button);
    EXPECT_TRUE(route_hotkey_to_recorder('k', 12));
    // Hiding by making the window invisible cancels the recorder just as closing does.
    gtk_widget_set_visible(GTK_WIDGET(window.window.get()), false);
    EXPECT_FALSE(route_hotkey_to_recorder('k', 12)) << "hiding stopped the recorder";
}

TEST_F(SettingsWindowTest, HidingOrReplacingTheWindowStopsItsRecorder) {
    SettingsWindow& window = show("shortcuts");
    GtkWidget* region = window.shortcuts.capture_recorders[0].button;
    start(region);
    EXPECT_TRUE(route_hotkey_to_recorder(57, 5)) << "a recorder takes the press";
    // Closing hides the window; the press after it is a capture again.
    start(region);
    // With hide-on-close, closing only hides the window. The recorder is cancelled and the button
    // shows the stored keys again.
    gtk_window_close(window.window.get());
    ASSERT_TRUE(run_main_loop_until([&] { return !settings_window_visible(window); }));
    EXPECT_FALSE(recorder_slots().recording);
    EXPECT_EQ(button_label(GTK_BUTTON(region)), "Ctrl+Shift+9");
    EXPECT_FALSE(route_hotkey_to_recorder(57, 5));

    present_settings_window(window);
    start(region);
    // Closing the window and then destroying it also leaves no recorder behind.
    close_settings_window(window);
    window_.reset();
    EXPECT_FALSE(recorder_slots().recording);
    EXPECT_FALSE(route_hotkey_to_recorder(57, 5));
}

TEST_F(SettingsWindowTest, EachPageOnScreen) {
    for (const char* language : {"en", "de"}) {
        // Both codes must parse; value() throws if one does not.
        set_app_language(parse_app_language(language).value());
        SettingsWindow& window = show("general");
        for (std::string_view page : kSettingsPages) {
            select_settings_page(window, page);
            EXPECT_EQ(current_settings_page(window), page);
            // Pictures are taken only after the page transition has finished.
            EXPECT_TRUE(run_main_loop_until(
                [&] { return !gtk_stack_get_transition_running(GTK_STACK(window.stack)); }));
            shot(std::string(page) + "-" + language);
            // And the end of the page, below the fold.
            GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(window.stack));
            auto scrolled = find_all(shown, GTK_TYPE_SCROLLED_WINDOW);
            ASSERT_FALSE(scrolled.empty());
            GtkAdjustment* adjustment =
                gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled[0]));
            // Setting the value to the upper bound scrolls to the end, since GTK clamps it to
            // upper minus the page size.
            gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
            shot(std::string(page) + "-end-" + language);
        }
        // The sidebar and the page sit side by side inside the window.
        GtkWidget* stack = window.stack;
        // origin is the stack's top-left corner in its own coordinates, and at receives the same
        // point in window coordinates. So at.x is the stack's distance from the window's left
        // edge, which must be at least 168.
        graphene_point_t origin{};
        graphene_point_t at{};
        ASSERT_TRUE(gtk_widget_compute_point(stack, GTK_WIDGET(window.window.get()), &origin, &at));
        EXPECT_GE(at.x, 168.0f);
        // Closed and dropped, so the next language builds a fresh window in that language.
        close_settings_window(window);
        window_.reset();
    }
}

}  // namespace
}  // namespace vindara
