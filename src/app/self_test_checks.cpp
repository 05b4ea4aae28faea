#include "app/self_test_checks.h"

#include <cstdio>
#include <cstdlib>

#include "menu_bar/tray_menu.h"
#include "settings/app_settings.h"
#include "settings/settings_rules.h"
#include "settings/settings_window.h"
#include "settings/shortcuts_page.h"
#include "sharing/share_history.h"
#include "sharing/shares_window.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

constexpr auto kTrayWait = std::chrono::milliseconds(500);
// The longest the check waits for the watcher's answer (a busy panel).
constexpr auto kTrayAnswerWait = std::chrono::seconds(10);

// The tray menu's entries the report lists; the web-site pages that share a
// submenu are left out.
constexpr MenuAction kListedMenuItems[] = {
    MenuAction::CaptureRegion,      MenuAction::CaptureWindow, MenuAction::CaptureScreen,
    MenuAction::CaptureDisplay,     MenuAction::CopyLast,      MenuAction::Shares,
    MenuAction::Settings,           MenuAction::Feedback,      MenuAction::About,
    MenuAction::ConfigureShortcuts, MenuAction::Quit};

bool shown(GtkWidget* widget) {
    return widget && gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget);
}

std::string size_of(GtkWidget* widget) {
    return std::to_string(widget ? gtk_widget_get_width(widget) : 0) + "x" +
           std::to_string(widget ? gtk_widget_get_height(widget) : 0);
}

// The history file of the self-test. Without a named file or a runtime
// folder, a folder of our own (0700, random name) holds it, so no other user
// can plant or read the file; nobody can find that folder again, so it goes
// when the check ends.
struct HistoryFile {
    std::filesystem::path path;
    std::filesystem::path private_folder;

    HistoryFile() {
        if (auto named = self_test_history_path(std::getenv("VINDARA_SELF_TEST_HISTORY"),
                                                std::getenv("XDG_RUNTIME_DIR"))) {
            path = *named;
            return;
        }
        GCharPtr folder = GCharPtr::adopt(g_dir_make_tmp("vindara-self-test-XXXXXX", nullptr));
        if (!folder) return;
        private_folder = folder.get();
        path = private_folder / kSelfTestHistoryName;
    }
    ~HistoryFile() {
        std::error_code ignored;
        if (!private_folder.empty()) std::filesystem::remove_all(private_folder, ignored);
    }
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;
};

ShortcutsPageView read_shortcuts_page(const ShortcutsPage& page) {
    ShortcutsPageView view;
    for (const auto& row : page.capture_recorders) view.capture.emplace_back(row.slot, *row.shown);
    if (page.tool_recorders)
        for (const auto& row : *page.tool_recorders) view.tools.emplace_back(row.tool, *row.shown);
    if (page.editor_recorders)
        for (const auto& row : *page.editor_recorders)
            view.editor.emplace_back(row.action, *row.shown);
    GtkWidget* reset = page.capture_reset;
    GtkWidget* box = reset ? gtk_widget_get_parent(reset) : nullptr;
    using Reset = ShortcutsPageView::Reset;
    if (!box || !GTK_IS_BOX(box))
        view.reset = Reset::NotInABox;
    else if (!gtk_widget_get_first_child(box))
        view.reset = Reset::EmptyBox;
    else
        view.reset = gtk_widget_get_last_child(box) == reset && GTK_IS_BUTTON(reset)
                         ? Reset::Last
                         : Reset::NotLast;
    return view;
}

StoredShortcuts read_stored_shortcuts(const AppSettings& settings) {
    StoredShortcuts stored;
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen}) {
        const CaptureShortcutKeys keys = capture_shortcut_keys(slot);
        stored.capture.push_back({slot,
                                  {settings_get_int(settings, keys.key_code, 0),
                                   settings_get_int(settings, keys.modifiers, 0)}});
    }
    for (AnnotationTool tool : kRecordedTools)
        stored.tools.emplace_back(tool, tool_shortcut(settings, tool));
    for (EditorAction action : kAllEditorActions)
        stored.editor.emplace_back(action, editor_shortcut(settings, action));
    return stored;
}

SettingsWindowSighting show_settings_tab(GtkApplication* application, const std::string& page,
                                         SelfTestHold hold) {
    std::printf("self-test: opening the %s settings tab\n", page.c_str());
    std::fflush(stdout);
    SettingsWindow window =
        build_settings_window(application, page, std::nullopt, detect_shortcut_backend());
    present_settings_window(window);
    GtkWidget* widget = GTK_WIDGET(window.window.get());
    if (widget) wait_until_mapped(widget);
    self_test_hold_wait(hold);
    SettingsWindowSighting sighting{page, shown(widget), widget ? gtk_widget_get_width(widget) : 0,
                                    widget ? gtk_widget_get_height(widget) : 0};
    std::printf("self-test: %s\n", settings_window_line(sighting).c_str());
    std::fflush(stdout);
    close_settings_window(window);
    self_test_settle();
    return sighting;
}

void show_shares_window(SelfTestReport& report, SelfTestHold hold, GtkApplication* application,
                        const std::filesystem::path& history) {
    SharesWindow shares = build_shares_window(application, history);
    // Held apart from the window's owner, so that the questions below stay
    // safe to ask even of a window that closing destroyed.
    auto window = GObjectPtr<GtkWidget>::retain(shares.window);
    present_shares_window(shares);
    wait_until_mapped(window.get());
    // The history is read on a worker; its cards follow the first frame.
    while (shares_window_filling(shares)) self_test_pump_step();

    const std::vector<ShareRecord>& records = shares.state->history.records;
    if (shown(window.get()))
        report.note("shares window mapped " + size_of(window.get()) + " with " +
                    std::to_string(records.size()) + " records");
    else
        report.fail("the shares window was never mapped");
    judge_actionable_shares(
        report, count_actionable_shares(records, std::chrono::system_clock::now()), records.size());
    self_test_hold_wait(hold);

    gtk_window_close(GTK_WINDOW(window.get()));
    self_test_settle();
    const bool belongs = gtk_window_get_application(GTK_WINDOW(window.get())) == application;
    judge_shares_window_close(report, gtk_widget_get_visible(window.get()), belongs);
    // A destroyed window cannot be presented again.
    if (!belongs) return;

    present_shares_window(shares);
    self_test_settle();
    if (!gtk_widget_get_visible(window.get()))
        report.fail("the shares window did not reopen after being closed");
    gtk_window_close(GTK_WINDOW(window.get()));
    self_test_settle();
    if (gtk_widget_get_visible(window.get()))
        report.fail("the reopened shares window could not be closed");
}

}  // namespace

std::unique_ptr<TrayController> check_tray(SelfTestReport& report) {
    auto controller = std::make_unique<TrayController>(make_tray_controller(shared_settings()));
    refresh_tray_visibility(*controller);
    // The registration is answered on the tray's thread: its menu counts once
    // a watcher has taken the item.
    TrayHandle* tray = controller->tray.get();
    const auto answer_by = std::chrono::steady_clock::now() + kTrayAnswerWait;
    while (tray && !tray->service_running() && !tray->registration_failed() &&
           std::chrono::steady_clock::now() < answer_by)
        self_test_pump_step();
    const std::size_t entries = tray && tray->service_running() ? tray->menu_entry_count() : 0;
    report.note("tray spawned, menu entries = " + std::to_string(entries));
    for (MenuAction action : kListedMenuItems)
        report.note("menu item " + std::string(menu_action_name(action)) + " = " +
                    tr(menu_action_label_key(action)));
    const auto deadline = std::chrono::steady_clock::now() + kTrayWait;
    while (std::chrono::steady_clock::now() < deadline) self_test_pump_step();
    judge_tray_service(report, controller->tray && controller->tray->service_running());
    return controller;
}

void check_settings(SelfTestReport& report, SelfTestHold hold,
                    const std::vector<std::string>& arguments) {
    {
        // The page alone, never shown: what its recorders hold.
        const ShortcutsPage page =
            build_shortcuts_page(shared_settings(), std::nullopt, detect_shortcut_backend());
        std::vector<std::string_view> urls;
        for (const LegalLink& link : legal_link_rows()) urls.push_back(link.url);
        judge_shortcuts_page(report, read_shortcuts_page(page),
                             read_stored_shortcuts(shared_settings()), urls);
    }
    const std::string page = settings_tab_from_arguments(arguments);
    std::optional<SettingsWindowSighting> sighting;
    run_throwaway_application([&](GtkApplication* application) {
        sighting = show_settings_tab(application, page, hold);
        g_application_quit(G_APPLICATION(application));
    });
    judge_settings_window(report, sighting.value_or(SettingsWindowSighting{page}));
}

void check_shares(SelfTestReport& report, SelfTestHold hold) {
    const HistoryFile file;
    if (file.path.empty()) {
        // An empty path would show the user's own history instead.
        report.fail("no private folder for the self-test's share history");
        return;
    }
    ShareHistory seeded = load_share_history(file.path);
    share_history_insert(seeded, self_test_live_share(std::chrono::system_clock::now()));
    share_history_insert(seeded, self_test_expired_share(std::chrono::system_clock::now()));
    // The check is about the window; a history that cannot be written shows
    // as wrong counts below.
    (void)share_history_save(seeded);

    // The window is built inside a run of its application: an application
    // that was only registered is never shut down, keeps its name on the bus
    // for the rest of the process, and the checks after this one could not
    // start theirs.
    run_throwaway_application([&](GtkApplication* application) {
        show_shares_window(report, hold, application, seeded.path);
        g_application_quit(G_APPLICATION(application));
    });
}

}  // namespace vindara
