#pragma once
// What the self-test concludes from what it observed: the report, the texts
// of its notes and failures, and the rules that turn an observation into a
// failure. Plain functions over plain values, so every verdict is tested
// without a display; the checks that open windows only gather the values.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_types.h"
#include "settings/shortcut_settings.h"
#include "sharing/share_history.h"
#include "utilities/desktop.h"
#include "utilities/rgba_image.h"

namespace vindara {

// Notes are facts (standard output), failures are checks that did not hold
// (standard error); the exit status depends on the failures alone.
struct SelfTestReport {
    std::vector<std::string> notes;
    std::vector<std::string> failures;
    void note(std::string text) { notes.push_back(std::move(text)); }
    void fail(std::string text) { failures.push_back(std::move(text)); }
};

struct SelfTestReportText {
    std::string standard_output;
    std::string standard_error;
    int exit_status = 0;
};
// Every note as "self-test: {}", then every failure as "self-test: FAILED {}";
// "self-test: ok" closes a run without failures.
SelfTestReportText format_self_test_report(const SelfTestReport& report);

// "wayland", "x11", "unknown".
std::string_view display_backend_name(DisplayBackend backend);

// The session line and, when the session is unusable or not the one asked
// for, its failure.
void judge_session(SelfTestReport& report, DisplayBackend session,
                   std::optional<DisplayBackend> preferred);

// A hold as the report writes it: "2s", "1.5s", "1.001s" from one second on,
// "250ms" below.
std::string format_hold(std::chrono::nanoseconds hold);

// "{w}x{h}" per pixmap, joined by ", ".
std::string join_sizes(const std::vector<std::pair<int, int>>& sizes);

// ---- Capture ------------------------------------------------------------

// VINDARA_SELF_TEST_CAPTURE_MODE, exact: "region", "window", "display";
// anything else (or nothing) is Screen.
CaptureMode self_test_capture_mode(const char* value);

// A refusal the user or the desktop caused on purpose: a cancelled selection,
// a desktop that lists no windows.
bool is_expected_refusal(CaptureMode mode, CaptureFailure failure);

struct CaptureRefusal {
    CaptureMode mode = CaptureMode::Screen;
    CapturePermissionState support = CapturePermissionState::Ready;
    CaptureFailure failure = CaptureFailure::Unsupported;
    std::string alert_key;  // the translation key of the failure's alert
    bool alert_key_localised = true;
    bool session_is_x11 = false;
    std::string cause{};  // what the back-end knew of why; empty when nothing
};
void judge_capture_refusal(SelfTestReport& report, const CaptureRefusal& refusal);

// The frame's size note, and its failure when the frame is empty.
void judge_capture_frame(SelfTestReport& report, CaptureMode mode, std::uint32_t width,
                         std::uint32_t height);
// Pixels that the support probe said could not come: the probe is wrong.
void judge_capture_support(SelfTestReport& report, CaptureMode mode,
                           CapturePermissionState support);

// ---- Editor ---------------------------------------------------------------

struct EditorProbe {
    std::vector<std::string> missing_actions;
    std::size_t annotations = 0;
    bool can_undo = false;
    std::uint32_t rendered_width = 0;
    std::uint32_t rendered_height = 0;
    int window_width = 0;
    int window_height = 0;
    bool inline_placement = false;
    bool mapped = false;
};
// The editor check's notes and failures. A run that ended before its probe,
// an editor that rendered nothing and one that was never mapped all fail:
// each means the editor a user would get is broken.
void judge_editor_probe(SelfTestReport& report, const std::optional<EditorProbe>& probe);

// The 320 x 240 checkerboard of 20-pixel squares the editor check draws on,
// lighter square at the top left.
RgbaImage self_test_checkerboard();

// ---- Tray -------------------------------------------------------------------

void judge_tray_service(SelfTestReport& report, bool service_running);

// ---- Settings ---------------------------------------------------------------

// The page named by the first "--settings-tab=" argument; "general" without one.
std::string settings_tab_from_arguments(const std::vector<std::string>& arguments);

// A stored number as the recorders compare it: below 0 reads 0, above the
// 32-bit range reads its largest value.
std::uint32_t clamp_to_u32(std::int64_t value);

// A tool recorder shows its letter as the keyboard writes it on the key cap
// ("P") while the settings keep it as typed ("p"): the two agree when they
// are equal ignoring ASCII case.
bool tool_key_matches(std::string_view shown, std::string_view stored);

// What the shortcuts page shows, read off its recorders, next to what the
// settings hold. Each list has one entry per recorder found, in page order.
struct ShortcutsPageView {
    std::vector<std::pair<ShortcutSlot, ShortcutPair>> capture;
    std::vector<std::pair<AnnotationTool, std::string>> tools;
    std::vector<std::pair<EditorAction, ShortcutPair>> editor;
    // Where the capture section's reset button sits.
    enum class Reset { NotInABox, EmptyBox, NotLast, Last } reset = Reset::Last;
};
struct StoredShortcuts {
    // Key code and modifiers as stored, before clamping.
    std::vector<std::pair<ShortcutSlot, std::pair<std::int64_t, std::int64_t>>> capture;
    std::vector<std::pair<AnnotationTool, std::string>> tools;
    std::vector<std::pair<EditorAction, ShortcutPair>> editor;
};
// The tools the page must offer a recorder for: every one but crop.
inline constexpr AnnotationTool kRecordedTools[] = {
    AnnotationTool::Pen,     AnnotationTool::Arrow,     AnnotationTool::Rectangle,
    AnnotationTool::Ellipse, AnnotationTool::Text,      AnnotationTool::Blur,
    AnnotationTool::Line,    AnnotationTool::Highlight, AnnotationTool::Pixelate};
// The failures of the shortcuts page and the legal links, then the note that
// counts them.
void judge_shortcuts_page(SelfTestReport& report, const ShortcutsPageView& page,
                          const StoredShortcuts& stored,
                          const std::vector<std::string_view>& legal_urls);

struct SettingsWindowSighting {
    std::string page;
    bool mapped = false;
    int width = 0;
    int height = 0;
};
// "settings window was mapped {w}x{h}" or "... was not mapped ...".
std::string settings_window_line(const SettingsWindowSighting& sighting);
// A settings window that never mapped is a window the user cannot open.
void judge_settings_window(SelfTestReport& report, const SettingsWindowSighting& sighting);

// ---- Shares -----------------------------------------------------------------

// Where the self-test keeps its share history: VINDARA_SELF_TEST_HISTORY when
// set and valid UTF-8; else the file in the user's runtime folder when that is
// an absolute path; none when the caller must make a private folder of its own
// (never a fixed name in a folder every user can write).
std::optional<std::filesystem::path> self_test_history_path(const char* history_variable,
                                                            const char* runtime_dir);
inline constexpr std::string_view kSelfTestHistoryName = "vindara-self-test-shares.json";

// The live record (a day to go) and the expired one (gone a day ago).
ShareRecord self_test_live_share(ShareTime now);
ShareRecord self_test_expired_share(ShareTime now);

// Records a user could still act on: uploaded and not yet expired.
std::size_t count_actionable_shares(const std::vector<ShareRecord>& records, ShareTime now);
void judge_actionable_shares(SelfTestReport& report, std::size_t actionable, std::size_t total);

// What the shares window did when closed: hidden, and still the
// application's (a destroyed window has left its application).
void judge_shares_window_close(SelfTestReport& report, bool visible_after_close,
                               bool belongs_after_close);

}  // namespace vindara
