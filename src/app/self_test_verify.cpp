/*
 * Turns what the self-test observed into its report: each judge function takes plain values
 * (sizes, flags, enums, lists read off pages) and adds notes for facts and failures for checks
 * that did not hold to a shared SelfTestReport. format_self_test_report then splits that report
 * into standard output, standard error and an exit status. Alongside the judges sit the small
 * parsers the self-test reads its environment and arguments with, the seeded share records and
 * checkerboard it tests against, and the text helpers the notes are built from.
 */
#include "app/self_test_verify.h"

#include <algorithm>
#include <limits>

#include "settings/settings_rules.h"
#include "utilities/links.h"
#include "utilities/text_checks.h"

namespace vindara {
namespace {

// Taking 64-bit values lets both the unsigned 32-bit frame sizes and the int window sizes print
// without narrowing.
std::string size_text(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Each helper starts from an empty string, so the result is the name alone.
std::string name_of(CaptureMode mode) {
    std::string text;
    write_capture_mode_name(mode, text);
    return text;
}
std::string name_of(CaptureFailure failure) {
    std::string text;
    write_capture_failure_name(failure, text);
    return text;
}
std::string name_of(CapturePermissionState state) {
    std::string text;
    write_permission_state_name(state, text);
    return text;
}

// Only A to Z shift; every other byte, including those above 127, passes through unchanged
// whatever the locale.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

ShareRecord seeded_share(std::string id, ShareTime created, ShareTime expires) {
    ShareRecord record;
    // The URL is built before id is moved into the record; the other order would read a moved-from
    // string.
    record.url = std::string(kProductSite) + "/s/" + id;
    record.id = std::move(id);
    record.created_at = created;
    record.expires_at = expires;
    // Uploaded status leaves expiry as the only thing that decides whether count_actionable_shares
    // counts the record.
    record.status = ShareStatus::Uploaded;
    return record;
}

}  // namespace

// One note and one failure give "self-test: {note}" on standard output, "self-test: FAILED
// {failure}" on standard error and status 1; the "ok" line is written only when the failure list
// is empty.
SelfTestReportText format_self_test_report(const SelfTestReport& report) {
    SelfTestReportText text;
    for (const auto& note : report.notes) text.standard_output += "self-test: " + note + "\n";
    for (const auto& failure : report.failures)
        text.standard_error += "self-test: FAILED " + failure + "\n";
    if (report.failures.empty()) text.standard_output += "self-test: ok\n";
    text.exit_status = report.failures.empty() ? 0 : 1;
    return text;
}

std::string_view display_backend_name(DisplayBackend backend) {
    switch (backend) {
        case DisplayBackend::Wayland:
            return "wayland";
        case DisplayBackend::X11:
            return "x11";
        default:
            return "unknown";
    }
}

void judge_session(SelfTestReport& report, DisplayBackend session,
                   std::optional<DisplayBackend> preferred) {
    report.note("session=" + std::string(display_backend_name(session)));
    // This check and the next are independent: preferred Wayland with session None adds two
    // failures.
    if (session == DisplayBackend::None) report.fail("no usable display session");
    if (preferred && *preferred != session)
        report.fail("expected session " + std::string(display_backend_name(*preferred)) + ", got " +
                    std::string(display_backend_name(session)));
}

std::string format_hold(std::chrono::nanoseconds hold) {
    const std::int64_t total = hold.count();
    // Below one second, whole milliseconds truncated: 250'000'000 gives "250ms", 999'999'999 gives
    // "999ms", anything under a millisecond "0ms".
    if (total < 1'000'000'000) return std::to_string(total / 1'000'000) + "ms";
    std::string text = std::to_string(total / 1'000'000'000);
    std::string fraction = std::to_string(total % 1'000'000'000);
    // The remainder is padded to nine digits before its trailing zeros go: 1'001'000'000 leaves
    // 1'000'000, padded "001000000", trimmed "001", so "1.001s"; an exact 2'000'000'000 trims to
    // nothing and prints "2s".
    fraction.insert(0, 9 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + "s";
}

// An empty list gives an empty string; the separator goes only before the second and later
// entries.
std::string join_sizes(const std::vector<std::pair<int, int>>& sizes) {
    std::string text;
    for (const auto& [width, height] : sizes) {
        if (!text.empty()) text += ", ";
        text += size_text(width, height);
    }
    return text;
}

CaptureMode self_test_capture_mode(const char* value) {
    // A null pointer reads as empty; matching is exact, so "Region" or " region" also fall through
    // to Screen.
    const std::string_view text = value ? value : "";
    if (text == "region") return CaptureMode::Region;
    if (text == "window") return CaptureMode::Window;
    if (text == "display") return CaptureMode::Display;
    return CaptureMode::Screen;
}

bool is_expected_refusal(CaptureMode mode, CaptureFailure failure) {
    // Only these two mode and failure pairs count as deliberate; any other combination goes
    // through the support checks below.
    return (mode == CaptureMode::Region && failure == CaptureFailure::SelectionCancelled) ||
           (mode == CaptureMode::Window && failure == CaptureFailure::NoWindowEnumeration);
}

void judge_capture_refusal(SelfTestReport& report, const CaptureRefusal& refusal) {
    const std::string mode = name_of(refusal.mode);
    const std::string failure = name_of(refusal.failure);
    report.note("capture " + mode + " refused with " + refusal.alert_key + " (" + failure + ")");
    // An expected refusal skips the support comparison, the cause note and the X11 rule, but its
    // alert key is still checked below.
    if (!is_expected_refusal(refusal.mode, refusal.failure)) {
        const std::optional<CaptureFailure> promised = failure_for_permission(refusal.support);
        // The refusal must be exactly the failure the support state promised; when the state
        // promises none, any refusal fails.
        if (!promised || *promised != refusal.failure)
            report.fail("capture " + mode + " failed with " + failure + " while support said " +
                        name_of(refusal.support));
        // What the back-end knew of why (KWin's refusal, say) says more than
        // the failure's name; it follows as a line of its own.
        if (!refusal.cause.empty()) report.note("capture " + mode + " cause: " + refusal.cause);
        // On X11 every unexpected refusal fails, whatever the support state said.
        if (refusal.session_is_x11)
            report.fail("capture " + mode + " refused on X11 with " + failure);
    }
    if (!refusal.alert_key_localised)
        report.fail(refusal.alert_key + " is not a localized message");
}

void judge_capture_frame(SelfTestReport& report, CaptureMode mode, std::uint32_t width,
                         std::uint32_t height) {
    const std::string name = name_of(mode);
    report.note("capture " + name + " returned " + size_text(width, height));
    // Either side zero fails, so 1920x0 is as empty as 0x0.
    if (width == 0 || height == 0) report.fail("capture " + name + " returned an empty frame");
}

void judge_capture_support(SelfTestReport& report, CaptureMode mode,
                           CapturePermissionState support) {
    // Pixels arrived, so any support state but Ready means the probe predicted wrongly.
    if (support != CapturePermissionState::Ready)
        report.fail("capture " + name_of(mode) + " produced pixels while support said " +
                    name_of(support));
}

void judge_editor_probe(SelfTestReport& report, const std::optional<EditorProbe>& probe) {
    if (!probe) {
        report.fail("the editor check ended before its probe ran");
        return;
    }
    report.note("editor annotations = " + std::to_string(probe->annotations) +
                ", can_undo = " + (probe->can_undo ? "true" : "false"));
    report.note("editor rendered = " + size_text(probe->rendered_width, probe->rendered_height));
    report.note(std::string("editor window mapped=") + (probe->mapped ? "true" : "false") + " " +
                size_text(probe->window_width, probe->window_height) +
                " inline=" + (probe->inline_placement ? "true" : "false"));
    for (const auto& name : probe->missing_actions)
        report.fail("the editor window has no " + name + " action for its buttons");
    if (probe->rendered_width == 0 || probe->rendered_height == 0)
        report.fail("the editor rendered no image");
    // The size is judged only for a mapped window, so an unmapped one yields one failure rather
    // than two.
    if (!probe->mapped)
        report.fail("the editor window was not mapped when probed");
    else if (probe->window_width <= 0 || probe->window_height <= 0)
        report.fail("the editor window had no size when probed");
}

RgbaImage self_test_checkerboard() {
    RgbaImage image(320, 240);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Square parity: (0,0) sums to 0 and is light, (20,0) sums to 1 and is dark; 320 by
            // 240 gives 16 columns by 12 rows of squares.
            const bool light = (x / 20 + y / 20) % 2 == 0;
            std::uint8_t* pixel = image.pixel(x, y);
            pixel[0] = light ? 0xEB : 0xD2;
            pixel[1] = light ? 0xEB : 0xD4;
            pixel[2] = light ? 0xF0 : 0xDC;
            // The last byte is set to 0xFF so every square is fully opaque.
            pixel[3] = 0xFF;
        }
    return image;
}

void judge_tray_service(SelfTestReport& report, bool service_running) {
    if (service_running)
        report.note("tray service is running");
    else
        report.fail("tray service failed to start");
}

std::string settings_tab_from_arguments(const std::vector<std::string>& arguments) {
    constexpr std::string_view prefix = "--settings-tab=";
    for (const auto& argument : arguments)
        if (std::string_view(argument).starts_with(prefix)) return argument.substr(prefix.size());
    return "general";
}

std::uint32_t clamp_to_u32(std::int64_t value) {
    // -5 reads 0 and 5'000'000'000 reads 4'294'967'295, matching the unsigned values the recorders
    // hold.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool tool_key_matches(std::string_view shown, std::string_view stored) {
    // The four-iterator std::equal also compares lengths: "P" matches "p", but "P" does not match
    // "pp".
    return std::equal(shown.begin(), shown.end(), stored.begin(), stored.end(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

namespace {

template <typename Key, typename Value>
const Value* find_shown(const std::vector<std::pair<Key, Value>>& list, Key key) {
    // A linear scan that returns the first entry with the key, so later duplicates are never seen;
    // nullptr when the key is absent.
    for (const auto& [k, value] : list)
        if (k == key) return &value;
    return nullptr;
}

}  // namespace

void judge_shortcuts_page(SelfTestReport& report, const ShortcutsPageView& page,
                          const StoredShortcuts& stored,
                          const std::vector<std::string_view>& legal_urls) {
    // The loop runs over stored slots, so a page recorder for an unstored slot is caught only by
    // the count check below.
    for (const auto& [slot, value] : stored.capture) {
        const ShortcutPair* shown = find_shown(page.capture, slot);
        const std::string name(format_capture_kind(slot));
        if (!shown) {
            report.fail("missing capture recorder for " + name);
            continue;
        }
        if (shown->keyval != clamp_to_u32(value.first) ||
            shown->modifiers != clamp_to_u32(value.second))
            report.fail("capture recorder " + name + " does not show the stored shortcut");
    }
    for (AnnotationTool tool : kRecordedTools) {
        const std::string* shown = find_shown(page.tools, tool);
        const std::string* letter = find_shown(stored.tools, tool);
        if (!shown) {
            report.fail("missing a tool recorder");
            continue;
        }
        // A tool with no stored letter fails just as one whose letter differs does.
        if (!letter || !tool_key_matches(*shown, *letter))
            report.fail("a tool recorder does not show the stored key");
    }
    // Exactly three capture recorders are required, one each for region, window and screen as read
    // from the settings.
    if (page.capture.size() != 3)
        report.fail("the shortcuts page must offer one recorder per capture kind");
    for (const auto& [action, pair] : stored.editor) {
        const ShortcutPair* shown = find_shown(page.editor, action);
        const std::string name(editor_action_name(action));
        if (!shown) {
            report.fail("missing editor recorder for " + name);
            continue;
        }
        if (*shown != pair)
            report.fail("editor recorder " + name + " does not show the stored shortcut");
    }
    // Exactly seven editor recorders are required, whatever the stored list holds.
    if (page.editor.size() != 7)
        report.fail("the shortcuts page must offer one recorder per editor action");
    switch (page.reset) {
        // A page this broken has nothing more to count.
        case ShortcutsPageView::Reset::NotInABox:
            report.fail("the capture section must keep its rows in a box");
            return;
        case ShortcutsPageView::Reset::EmptyBox:
            report.fail("the shortcuts page has no children");
            return;
        case ShortcutsPageView::Reset::NotLast:
            report.fail("the reset control must be the last item on the shortcuts page");
            break;
        case ShortcutsPageView::Reset::Last:
            break;
    }
    for (std::string_view url : legal_urls)
        if (!is_safe_link(url)) report.fail(std::string(url) + " is not a safe link to open");
    report.note("settings pages ok: " + std::to_string(page.capture.size()) +
                " capture recorders, " + std::to_string(page.tools.size()) + " tool recorders, " +
                std::to_string(legal_urls.size()) + " legal links");
}

std::string settings_window_line(const SettingsWindowSighting& sighting) {
    return std::string("settings window ") + (sighting.mapped ? "was" : "was not") + " mapped " +
           size_text(sighting.width, sighting.height);
}

void judge_settings_window(SelfTestReport& report, const SettingsWindowSighting& sighting) {
    if (!sighting.mapped)
        report.fail("the settings window was never mapped on the " + sighting.page + " tab");
}

std::optional<std::filesystem::path> self_test_history_path(const char* history_variable,
                                                            const char* runtime_dir) {
    if (history_variable && is_valid_utf8(history_variable))
        return std::filesystem::path(history_variable);
    // Only an absolute runtime folder is used; a relative value such as "run/user" yields no path,
    // and the caller then makes a private folder.
    if (runtime_dir && runtime_dir[0] == '/')
        return std::filesystem::path(runtime_dir) / kSelfTestHistoryName;
    return std::nullopt;
}

ShareRecord self_test_live_share(ShareTime now) {
    // 86400 seconds is one day, so the live record expires a day after now.
    return seeded_share("self-test-live", now, now + std::chrono::seconds(86400));
}

ShareRecord self_test_expired_share(ShareTime now) {
    // Created two days before now and expired one day before, so it is already past expiry at any
    // later now.
    return seeded_share("self-test-expired", now - std::chrono::seconds(172800),
                        now - std::chrono::seconds(86400));
}

std::size_t count_actionable_shares(const std::vector<ShareRecord>& records, ShareTime now) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [now](auto& r) {
        // The comparison is strict: a record expiring exactly at now is not actionable.
        return r.status == ShareStatus::Uploaded && r.expires_at > now;
    }));
}

void judge_actionable_shares(SelfTestReport& report, std::size_t actionable, std::size_t total) {
    report.note("shares actionable = " + std::to_string(actionable) + " of " +
                std::to_string(total));
    // With the two seeded records only the live one counts; any live uploaded record already in
    // the loaded history raises the count and fails.
    if (actionable != 1)
        report.fail("exactly the unexpired share should be actionable, got " +
                    std::to_string(actionable));
}

void judge_shares_window_close(SelfTestReport& report, bool visible_after_close,
                               bool belongs_after_close) {
    // The two conditions are judged separately, so a destroyed window that also stayed visible
    // adds two failures.
    if (visible_after_close) report.fail("the shares window stayed visible after close");
    if (!belongs_after_close)
        report.fail("closing the shares window destroyed it instead of hiding it");
}

}  // namespace vindara
