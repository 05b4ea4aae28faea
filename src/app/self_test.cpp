/*
 * Runs the self-test on the calling thread: GTK is brought up and the default main context
 * acquired, the session and icons are judged, the checks named by flags run in a fixed order, and
 * a plain window is mapped last before the report is printed. Waits never sit inside a main loop;
 * they pump the default context by hand, one non-blocking turn then a 25 ms monotonic sleep, so
 * every wait is bounded by a clock. Throwaway applications are run non-unique and, once dropped,
 * pumped until their weak reference empties, so the next one with the same id can register.
 */
#include "app/self_test.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/app_state.h"
#include "app/process_setup.h"
#include "app/self_test_capture.h"
#include "app/self_test_checks.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"
#include "utilities/panic.h"

namespace vindara {
namespace {

// Bounds both the wait for a window to map with a size and the wait for a dropped application to
// be finalized.
constexpr auto kMapWait = std::chrono::seconds(2);
// Pump steps taken after the map wait whether or not it succeeded: at least 8 × 25 ms, about 200
// ms of settling.
constexpr int kSettleSteps = 8;

void sleep_monotonic(std::chrono::nanoseconds span) {
    // Splits the span into whole seconds and the remainder in nanoseconds; 25 ms gives {0,
    // 25'000'000}.
    timespec rest{static_cast<time_t>(span.count() / 1'000'000'000),
                  static_cast<long>(span.count() % 1'000'000'000)};
    // A signal only shortens one turn of the sleep; the rest is slept after.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) != 0) {
        if (errno != EINTR) panic("the self-test's pump step could not sleep");
    }
}

// Each turn dispatches only what is ready and returns at once, so this bounds the work done but
// does not wait for events still to come.
void iterate_default_context(int times) {
    for (int i = 0; i < times; ++i) g_main_context_iteration(nullptr, false);
}

// GTK up on this thread, with the default main context ours; the reason when
// not.
const char* init_gtk() {
    // The checked variant returns false when no display can be opened instead of ending the
    // process, so the failure reaches stderr with a reason.
    if (!gtk_init_check()) return "Failed to initialize GTK";
    // GTK has read its start-up switches; the programs the checks may start
    // (browsers, file managers) must not inherit them.
    forget_gl_off_switch();
    // Makes this thread the owner of the default context that every pump step iterates.
    if (!g_main_context_acquire(g_main_context_default()))
        return "Failed to acquire default main context";
    return nullptr;
}

// Fills `app_icon` for the window check that runs later; a missing icon is a failure on the report
// but the run goes on.
void note_icons(SelfTestReport& report, GObjectPtr<GdkPaintable>& app_icon) {
    std::vector<TrayPixmap> pixmaps = tray_icon_pixmaps();
    if (pixmaps.empty()) {
        report.fail("tray icon did not resolve from the theme or the source tree");
    } else {
        std::vector<std::pair<int, int>> sizes;
        for (const auto& pixmap : pixmaps) sizes.emplace_back(pixmap.width, pixmap.height);
        report.note("tray icon resolved (" + tray_icon_name() + " at " + join_sizes(sizes) + ")");
    }
    app_icon = load_app_icon();
    if (app_icon)
        report.note("app icon resolved (" +
                    std::to_string(gdk_paintable_get_intrinsic_width(app_icon.get())) + "x" +
                    std::to_string(gdk_paintable_get_intrinsic_height(app_icon.get())) + ")");
    else
        report.fail("app icon did not resolve");
}

// With an icon, the window shows it at 256 px in a centred frame; without one the window is empty
// but still mapped and measured.
void check_self_test_window(SelfTestReport& report, GdkPaintable* app_icon, SelfTestHold hold) {
    OwnedWindow window = OwnedWindow::adopt(GTK_WINDOW(gtk_window_new()));
    gtk_window_set_title(window.get(), "Vindara self-test");
    gtk_window_set_default_size(window.get(), 480, 320);
    if (app_icon) {
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(frame, GTK_ALIGN_CENTER);
        gtk_widget_set_size_request(frame, 256, 256);
        GtkWidget* image = gtk_image_new_from_paintable(app_icon);
        gtk_image_set_pixel_size(GTK_IMAGE(image), 256);
        gtk_frame_set_child(GTK_FRAME(frame), image);
        gtk_window_set_child(window.get(), frame);
    }
    gtk_window_present(window.get());
    wait_until_mapped(GTK_WIDGET(window.get()));
    if (gtk_widget_get_visible(GTK_WIDGET(window.get())) &&
        gtk_widget_get_mapped(GTK_WIDGET(window.get())))
        report.note("window mapped " +
                    std::to_string(gtk_widget_get_width(GTK_WIDGET(window.get()))) + "x" +
                    std::to_string(gtk_widget_get_height(GTK_WIDGET(window.get()))));
    else
        report.fail("the self-test window was never mapped");
    // A zero hold skips both the wait and its note.
    if (hold.count() > 0) {
        self_test_hold_wait(hold);
        report.note("held open for " + format_hold(hold));
    }
    // The window is destroyed here, and the few turns after it let the unmap and destroy be
    // processed before the report is printed.
    window.reset();
    iterate_default_context(4);
}

}  // namespace

// A linear scan with exact comparison, so "--tray=1" or "--TRAY" does not count as "--tray".
bool self_test_flag(const std::vector<std::string>& arguments, std::string_view flag) {
    for (const auto& argument : arguments)
        if (argument == flag) return true;
    return false;
}

void self_test_pump_step() {
    GMainContext* context = g_main_context_ref(g_main_context_default());
    g_main_context_iteration(context, false);
    g_main_context_unref(context);
    sleep_monotonic(std::chrono::milliseconds(25));
}

void self_test_hold_wait(SelfTestHold hold) {
    // A negative hold returns at once, just as a zero one does.
    if (hold.count() <= 0) return;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < hold) self_test_pump_step();
}

void wait_until_mapped(GtkWidget* widget) {
    const auto start = std::chrono::steady_clock::now();
    // On Wayland a window is mapped before the compositor's first configure
    // has given it a size; the size is part of what the report shows.
    while (std::chrono::steady_clock::now() - start < kMapWait) {
        // Ends early only when mapped and both dimensions are positive; otherwise it pumps until
        // kMapWait runs out.
        if (gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0 &&
            gtk_widget_get_height(widget) > 0)
            break;
        self_test_pump_step();
    }
    for (int i = 0; i < kSettleSteps; ++i) self_test_pump_step();
}

void self_test_settle() {
    iterate_default_context(4);
}

// Non-unique, so it registers on its own rather than handing the run to an instance already
// holding the id.
GtkApplication* new_throwaway_application() {
    return gtk_application_new("dev.tormel.vindara", G_APPLICATION_NON_UNIQUE);
}

void drop_throwaway_application(GObjectPtr<GtkApplication>& application) {
    if (!application) return;
    // A registered application keeps its object path on the bus until it is
    // finalized, and the next one with the same id could not register while
    // it is there. The last references go with replies still in the main
    // context (the session manager's, for one), so run it until they have.
    WeakRef<GtkApplication> gone(application.get());
    // After this reset the weak reference is the only way left to see whether others still hold
    // the object.
    application.reset();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The strong reference from lock is dropped before pumping, so this loop's own reference
        // never keeps the application alive.
        GObjectPtr<GtkApplication> alive = gone.lock();
        if (!alive || std::chrono::steady_clock::now() - start > kMapWait) break;
        alive.reset();
        self_test_pump_step();
    }
}

void run_throwaway_application(const std::function<void(GtkApplication*)>& activate) {
    auto application = GObjectPtr<GtkApplication>::adopt(new_throwaway_application());
    // A plain struct carries a pointer to the std::function through the C callback's gpointer; the
    // unary plus turns the captureless lambda into a function pointer.
    struct Activation {
        const std::function<void(GtkApplication*)>* body;
    } activation{&activate};
    SignalConnection connection = connect_signal(
        application.get(), "activate",
        +[](GtkApplication* app, gpointer data) { (*static_cast<Activation*>(data)->body)(app); },
        &activation);
    (void)g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    // The signal's data points into this stack frame, so the connection is cut before the frame
    // can go.
    connection.disconnect();
    drop_throwaway_application(application);
}

int run_self_test(const SelfTestOptions& options, const std::vector<std::string>& arguments) {
    // A GTK failure returns 1 before any report is built or printed.
    if (const char* reason = init_gtk()) {
        std::fprintf(stderr, "self-test: GTK init failed: %s\n", reason);
        return 1;
    }
    install_icon_theme_path();
    set_app_language(configured_language());

    // Whole seconds plus nanoseconds: 1 and 500'000'000 make a 1.5 s hold.
    const SelfTestHold hold = std::chrono::seconds(options.hold_seconds) +
                              std::chrono::nanoseconds(options.hold_nanoseconds);
    SelfTestReport report;
    const DisplayBackend session = detect_display_backend();
    judge_session(report, session, options.display_preference);

    GObjectPtr<GdkPaintable> app_icon;
    note_icons(report, app_icon);

    // A tray started by the check stays up until the report is out.
    std::unique_ptr<TrayController> tray;
    // The checks always run in this order, whatever order the flags were given in.
    if (self_test_flag(arguments, "--tray")) tray = check_tray(report);
    if (self_test_flag(arguments, "--settings")) check_settings(report, hold, arguments);
    if (self_test_flag(arguments, "--shares")) check_shares(report, hold);
    if (self_test_flag(arguments, "--capture")) check_capture(report, hold, session);
    if (self_test_flag(arguments, "--editor"))
        check_editor(report, hold, self_test_flag(arguments, "--inline"));

    if (!app_symbolic_icon_loads())
        report.note("no SVG pixbuf loader here: symbolic icons fall back to their PNG sizes");

    // The plain window comes after every flagged check, so a check's tray or windows are still up
    // while it maps.
    check_self_test_window(report, app_icon.get(), hold);

    // Notes go to stdout, flushed before the failures go to stderr, so they come out first when
    // both streams share a terminal.
    const SelfTestReportText text = format_self_test_report(report);
    std::fputs(text.standard_output.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(text.standard_error.c_str(), stderr);
    return text.exit_status;
}

}  // namespace vindara
