#include "app/self_test_capture.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "annotation/annotation_renderer.h"
#include "annotation/editor/canvas_drag.h"
#include "annotation/editor/canvas_text.h"
#include "annotation/editor/window.h"
#include "app/capture_completion.h"
#include "app/capture_options.h"
#include "capture/capture_backend.h"
#include "capture/capture_by_mode.h"
#include "capture/region_capture.h"
#include "utilities/glib_ptr.h"
#include "utilities/image_encoding.h"
#include "utilities/l10n.h"
#include "utilities/png_encoding.h"
#include "utilities/state_file.h"

namespace vindara {
namespace {

// Beyond the hold, how long the editor check waits for its probe before it
// gives up on an editor that never got that far.
constexpr auto kProbeGrace = std::chrono::seconds(30);

constexpr const char* kCheckedEditorActions[] = {"copy", "save", "share", "close"};

bool shown(GtkWidget* widget) {
    return widget && gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget);
}

bool save_png(const RgbaImage& image, const std::filesystem::path& path) {
    std::optional<ImageBytes> png = encode_png(image);
    if (!png) return false;
    // The file goes where it was asked for: a folder that is not there is a
    // mistake in the path, not something to create.
    std::error_code error;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, error)) return false;
    return replace_file_atomically(
               path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()))
        .has_value();
}

struct CaptureEditorResult {
    int width = 0;
    int height = 0;
};

// The editor on the real capture, placed as the agent places it.
std::optional<CaptureEditorResult> open_editor_on_capture(CapturedImage capture,
                                                          SelfTestHold hold) {
    std::optional<CaptureEditorResult> result;
    std::optional<AnnotationSession> input{AnnotationSession(std::move(capture.image))};
    const LogicalRect placement = capture.logical_rect;
    run_throwaway_application([&](GtkApplication* application) {
        if (!input) {
            g_application_quit(G_APPLICATION(application));
            return;
        }
        std::unique_ptr<EditorWindow> editor = create_editor_window(std::move(*input));
        input.reset();
        present_editor_window(*editor, placement);
        GtkWidget* window = GTK_WIDGET(editor->window());
        wait_until_mapped(window);
        if (shown(window))
            result =
                CaptureEditorResult{gtk_widget_get_width(window), gtk_widget_get_height(window)};
        self_test_hold_wait(hold);
        editor->dispose();
        g_application_quit(G_APPLICATION(application));
    });
    return result;
}

// Everything the editor check's main-loop callbacks share. The application is
// held from activation until the probe has run (or the grace ran out), so
// that the run cannot end between the callbacks.
struct EditorCheck {
    SelfTestHold hold{};
    bool inline_placement = false;
    std::optional<AnnotationSession> input;
    GtkApplication* application = nullptr;
    bool held = false;
    std::unique_ptr<EditorWindow> editor;
    std::vector<std::string> missing_actions;
    std::optional<EditorProbe> probe;
    SourceHandle idle;
    SourceHandle probe_timer;
    SourceHandle grace_timer;
};

void end_editor_check(EditorCheck& check) {
    if (check.editor) check.editor->dispose();
    check.probe_timer.reset();
    check.grace_timer.reset();
    if (check.held) {
        check.held = false;
        g_application_release(G_APPLICATION(check.application));
    }
    g_application_quit(G_APPLICATION(check.application));
}

void probe_editor_and_quit(EditorCheck& check) {
    EditorProbe probe;
    AnnotationSession& session = check.editor->canvas_state()->session;
    probe.annotations = session.annotations.size();
    probe.can_undo = !session.undo.empty();
    if (std::optional<RgbaImage> rendered = render_flattened_image(session)) {
        probe.rendered_width = rendered->width;
        probe.rendered_height = rendered->height;
    }
    GtkWidget* window = GTK_WIDGET(check.editor->window());
    probe.mapped = window && gtk_widget_get_mapped(window);
    probe.window_width = window ? gtk_widget_get_width(window) : 0;
    probe.window_height = window ? gtk_widget_get_height(window) : 0;
    probe.missing_actions = check.missing_actions;
    probe.inline_placement = check.inline_placement;
    check.probe = std::move(probe);
    end_editor_check(check);
}

void drag(CanvasState& state, std::initializer_list<AnnotationPoint> points) {
    auto point = points.begin();
    canvas_drag_begin(state, *point, 1.0);
    for (++point; point != points.end(); ++point) canvas_drag_update(state, *point);
    canvas_drag_end(state);
}

void run_editor_self_test(EditorCheck& check) {
    if (!check.input) {
        end_editor_check(check);
        return;
    }
    check.editor = create_editor_window(std::move(*check.input));
    check.input.reset();
    const std::shared_ptr<CanvasState> state = check.editor->canvas_state();

    // The starting tool first (a pen from the defaults), then a rectangle.
    drag(*state, {{40, 40}, {180, 120}, {260, 60}});
    (void)commit_text_edit(*state);
    state->tool = AnnotationTool::Rectangle;
    call_redraw(*state);
    drag(*state, {{80, 140}, {240, 220}});

    std::optional<LogicalRect> placement;
    if (check.inline_placement) placement = LogicalRect{200, 150, 800, 600};
    present_editor_window(*check.editor, placement);
    // The probe reports the size the window was given, which a Wayland
    // compositor hands out only after the window is mapped.
    wait_until_mapped(GTK_WIDGET(check.editor->window()));

    for (const char* name : kCheckedEditorActions) {
        const std::string action = std::string("editor.") + name;
        if (!g_action_group_has_action(check.editor->action_group(), action.c_str()))
            check.missing_actions.emplace_back(name);
    }

    if (check.hold.count() <= 0) {
        probe_editor_and_quit(check);
        return;
    }
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(check.hold);
    check.probe_timer = add_timeout(static_cast<guint>(interval.count()), [&check] {
        probe_editor_and_quit(check);
        return false;
    });
}

// The capture itself, through the route the question chose. A region's frame
// is taken here on the main thread, which a one-shot check may hold; its
// overlay window is closed, since the check opens an editor of its own.
CaptureOutcome capture_in_mode(CaptureMode mode, CaptureBackend& route,
                               const CaptureOptions& options) {
    if (mode != CaptureMode::Region) return capture_by_mode(mode, route, options);
    RegionCapture region = capture_region(route);
    if (region.region && region.region->window) gtk_window_close(region.region->window.get());
    return std::move(region.outcome);
}

}  // namespace

void check_capture(SelfTestReport& report, SelfTestHold hold, DisplayBackend session) {
    const CaptureMode mode = self_test_capture_mode(std::getenv("VINDARA_SELF_TEST_CAPTURE_MODE"));
    const CaptureOptions options = settings_capture_options(shared_settings());
    // The capture's one question, as the agent asks it: what the session
    // allows, and the route the capture then takes.
    CaptureRouteAnswer answer = ask_capture_route(SessionEnvironment::current(), mode, options);
    const CapturePermissionState support = answer.permission;
    report.note("capture " + std::string(capture_mode_name(mode)) +
                " support = " + std::string(permission_state_name(support)));

    CaptureOutcome outcome = answer.route ? capture_in_mode(mode, **answer.route, options)
                                          : CaptureOutcome(answer.route.error());
    if (!outcome.is_image()) {
        const CaptureFailure failure = *outcome.failure();
        const std::string key = capture_failure_message_key(failure);
        judge_capture_refusal(report, {mode, support, failure, key, english_table_has_key(key),
                                       session == DisplayBackend::X11, outcome.failure_cause()});
        return;
    }

    CapturedImage& capture = outcome.image();
    judge_capture_frame(report, mode, capture.image.width, capture.image.height);
    if (const char* save = std::getenv("VINDARA_SELF_TEST_SAVE")) {
        if (save_png(capture.image, save))
            report.note(std::string("capture saved to ") + save);
        else
            report.fail(std::string("could not save the capture to ") + save);
    }
    judge_capture_support(report, mode, support);

    if (auto editor = open_editor_on_capture(std::move(capture), hold)) {
        report.note("editor mapped " + std::to_string(editor->width) + "x" +
                    std::to_string(editor->height) + " from a real capture");
        if (editor->width <= 0 || editor->height <= 0)
            report.fail("the editor had no size after a real capture");
    } else {
        report.fail("the editor never mapped after a real capture");
    }
}

void check_editor(SelfTestReport& report, SelfTestHold hold, bool inline_placement) {
    EditorCheck check;
    check.hold = hold;
    check.inline_placement = inline_placement;
    check.input.emplace(self_test_checkerboard());
    run_throwaway_application([&check, hold](GtkApplication* application) {
        check.application = application;
        g_application_hold(G_APPLICATION(application));
        check.held = true;
        check.idle = add_idle([&check] {
            run_editor_self_test(check);
            return false;
        });
        const auto grace =
            std::chrono::duration_cast<std::chrono::milliseconds>(hold + kProbeGrace);
        check.grace_timer = add_timeout(static_cast<guint>(grace.count()), [&check] {
            end_editor_check(check);
            return false;
        });
    });
    check.idle.reset();
    check.editor.reset();
    judge_editor_probe(report, check.probe);
}

}  // namespace vindara
