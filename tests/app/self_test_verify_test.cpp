// The self-test's verdicts: which observations are notes, which are failures,
// and the texts a packager or bug reporter pastes from the report.
#include "app/self_test_verify.h"

#include <gtest/gtest.h>

#include <functional>

#include "settings/shortcut_settings.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Notes reach standard output with the "self-test: " prefix, and the closing "self-test: ok" line
// appears only when nothing failed. Failures reach standard error marked FAILED. Two failures
// still give exit status 1, so the status is a flag, not a count.
TEST(SelfTestReport, NotesGoToOutputFailuresToErrorAndOnlyFailuresSetTheStatus) {
    SelfTestReport clean;
    clean.note("session=x11");
    auto text = format_self_test_report(clean);
    EXPECT_EQ(text.standard_output, "self-test: session=x11\nself-test: ok\n");
    EXPECT_EQ(text.standard_error, "");
    EXPECT_EQ(text.exit_status, 0);

    SelfTestReport failed;
    failed.note("session=x11");
    failed.fail("app icon did not resolve");
    failed.fail("the self-test window was never mapped");
    text = format_self_test_report(failed);
    EXPECT_EQ(text.standard_output, "self-test: session=x11\n");
    EXPECT_EQ(text.standard_error,
              "self-test: FAILED app icon did not resolve\n"
              "self-test: FAILED the self-test window was never mapped\n");
    EXPECT_EQ(text.exit_status, 1);
}

// judge_session always notes the session's name. It compares against the preference only when one
// was asked, so an absent preference never fails.
TEST(SelfTestReport, SessionAgainstThePreferenceAsked) {
    struct Case {
        DisplayBackend session;
        std::optional<DisplayBackend> preferred;
        Lines failures;
    };
    // A missing session yields two failures in this order: first that no session is usable, then
    // the mismatch, with the session written as "unknown".
    const Case cases[] = {
        {DisplayBackend::X11, DisplayBackend::X11, {}},
        {DisplayBackend::X11, std::nullopt, {}},
        {DisplayBackend::Wayland, DisplayBackend::X11, {"expected session x11, got wayland"}},
        {DisplayBackend::X11, DisplayBackend::Wayland, {"expected session wayland, got x11"}},
        {DisplayBackend::None,
         DisplayBackend::X11,
         {"no usable display session", "expected session x11, got unknown"}},
    };
    for (const auto& c : cases) {
        SelfTestReport report;
        judge_session(report, c.session, c.preferred);
        // Each case expects exactly one note, so the note does not depend on whether the session
        // matched.
        EXPECT_EQ(report.notes, Lines{"session=" + std::string(display_backend_name(c.session))});
        EXPECT_EQ(report.failures, c.failures);
    }
}

// format_hold prints whole seconds bare, keeps only the significant fraction digits (1500ms gives
// "1.5s", 61s plus 10ms gives "61.01s"), and prints anything under one second in milliseconds, so
// 999ms stays "999ms" while 1s becomes "1s".
TEST(SelfTestReport, HoldIsWrittenAsSecondsWithoutTrailingZerosOrAsMilliseconds) {
    struct Case {
        std::chrono::nanoseconds hold;
        std::string text;
    };
    const Case cases[] = {{2s, "2s"}, {1500ms, "1.5s"}, {1001ms, "1.001s"},    {250ms, "250ms"},
                          {1s, "1s"}, {999ms, "999ms"}, {61s + 10ms, "61.01s"}};
    for (const auto& c : cases) EXPECT_EQ(format_hold(c.hold), c.text) << c.text;
}

// Only the four exact lowercase names select a mode. A capitalized, padded, empty, unset or
// non-text value falls back to Screen.
TEST(SelfTestCapture, ModeComesFromTheExactVariableText) {
    struct Case {
        const char* value;
        CaptureMode mode;
    };
    const Case cases[] = {{"region", CaptureMode::Region},   {"window", CaptureMode::Window},
                          {"display", CaptureMode::Display}, {"screen", CaptureMode::Screen},
                          {"Region", CaptureMode::Screen},   {"region ", CaptureMode::Screen},
                          {"", CaptureMode::Screen},         {nullptr, CaptureMode::Screen},
                          {"\xff", CaptureMode::Screen}};
    // The null case is streamed as "(unset)" because streaming a null char pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(self_test_capture_mode(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

// Each CaptureRefusal gives, in order: the mode, what the support probe said, the failure, the
// alert key, whether that key is localized, whether the session is X11, and an optional cause. A
// failure the probe announced (Denied with PortalDenied, WindowPickerUnavailable with itself,
// Unsupported with Unsupported) or one that is never a fault (a cancelled selection, no window
// list) passes. Any other pairing fails with "while support said".
TEST(SelfTestCapture, RefusalsAgainstWhatTheSupportProbePromised) {
    using S = CapturePermissionState;
    using F = CaptureFailure;
    using M = CaptureMode;
    struct Case {
        CaptureRefusal refusal;
        Lines failures;
        Lines notes_after = {};  // after the refusal's own note
    };
    const Case cases[] = {
        // The user pressed Escape: noted, never a failure, also on X11.
        {{M::Region, S::Ready, F::SelectionCancelled, "error.cancel", true, true}, {}},
        // A desktop that lists no windows.
        {{M::Window, S::Ready, F::NoWindowEnumeration, "error.windowPickerUnavailable", true, true},
         {}},
        // The probe said so beforehand.
        {{M::Window, S::WindowPickerUnavailable, F::WindowPickerUnavailable,
          "error.windowPickerUnavailable", true, false},
         {}},
        {{M::Screen, S::Denied, F::PortalDenied, "error.captureDenied", true, false}, {}},
        // The probe promised a capture.
        {{M::Screen, S::Ready, F::PortalDenied, "error.captureDenied", true, false},
         {"capture Screen failed with PortalDenied while support said Ready"}},
        // The probe promised another refusal.
        {{M::Screen, S::NoSession, F::Unsupported, "error.captureUnsupported", true, false},
         {"capture Screen failed with Unsupported while support said NoSession"}},
        // X11 refuses nothing.
        {{M::Screen, S::Unsupported, F::Unsupported, "error.captureUnsupported", true, true},
         {"capture Screen refused on X11 with Unsupported"}},
        {{M::Region, S::Ready, F::Unsupported, "error.captureUnsupported", true, true},
         {"capture Region failed with Unsupported while support said Ready",
          "capture Region refused on X11 with Unsupported"}},
        // A refusal whose cause is known: the same failure lines, and the
        // cause as a note of its own.
        {{M::Screen, S::Ready, F::Unsupported, "error.captureUnsupported", true, false,
          "KWin refused the screenshot"},
         {"capture Screen failed with Unsupported while support said Ready"},
         {"capture Screen cause: KWin refused the screenshot"}},
        {{M::Window, S::Ready, F::Unsupported, "error.captureUnsupported", true, true,
          "KWin refused the screenshot"},
         {"capture Window failed with Unsupported while support said Ready",
          "capture Window refused on X11 with Unsupported"},
         {"capture Window cause: KWin refused the screenshot"}},
        // An alert the user would see as a bare key.
        {{M::Region, S::Ready, F::SelectionCancelled, "error.cancel", false, false},
         {"error.cancel is not a localized message"}},
    };
    for (const auto& c : cases) {
        SelfTestReport report;
        judge_capture_refusal(report, c.refusal);
        // Every refusal carries exactly one note of its own plus one per known cause. The ASSERT
        // guarantees notes[0] exists before the next lines index it.
        ASSERT_EQ(report.notes.size(), 1u + c.notes_after.size());
        EXPECT_EQ(report.notes[0], "capture " + std::string(capture_mode_name(c.refusal.mode)) +
                                       " refused with " + c.refusal.alert_key + " (" +
                                       std::string(capture_failure_name(c.refusal.failure)) + ")");
        EXPECT_EQ(Lines(report.notes.begin() + 1, report.notes.end()), c.notes_after)
            << report.notes[0];
        EXPECT_EQ(report.failures, c.failures) << report.notes[0];
    }
}

// A frame with a nonzero size is noted as WxH. A zero width alone makes it empty. Separately,
// judge_capture_support fails when pixels arrived although the probe said Unsupported.
TEST(SelfTestCapture, FramesAreNotedAndEmptyOrUnpromisedOnesFail) {
    SelfTestReport report;
    judge_capture_frame(report, CaptureMode::Screen, 1280, 800);
    judge_capture_support(report, CaptureMode::Screen, CapturePermissionState::Ready);
    EXPECT_EQ(report.notes, Lines{"capture Screen returned 1280x800"});
    EXPECT_TRUE(report.failures.empty());

    SelfTestReport odd;
    judge_capture_frame(odd, CaptureMode::Display, 0, 800);
    judge_capture_support(odd, CaptureMode::Display, CapturePermissionState::Unsupported);
    EXPECT_EQ(odd.failures,
              (Lines{"capture Display returned an empty frame",
                     "capture Display produced pixels while support said Unsupported"}));
}

// The good probe yields three notes in a fixed order: annotation count and undo, rendered size,
// then the window's mapped flag, size and placement.
TEST(SelfTestEditor, ProbeNotesAndTheFaultsThatMakeItFail) {
    EditorProbe good;
    good.annotations = 2;
    good.can_undo = true;
    good.rendered_width = 320;
    good.rendered_height = 240;
    good.window_width = 1280;
    good.window_height = 800;
    good.inline_placement = true;
    good.mapped = true;

    SelfTestReport report;
    judge_editor_probe(report, good);
    EXPECT_EQ(report.notes,
              (Lines{"editor annotations = 2, can_undo = true", "editor rendered = 320x240",
                     "editor window mapped=true 1280x800 inline=true"}));
    EXPECT_TRUE(report.failures.empty());

    // Each faulty probe below differs from the good one in a single field, so its expected failure
    // list belongs to that field alone.
    struct Case {
        std::optional<EditorProbe> probe;
        Lines failures;
    };
    EditorProbe blank = good;
    blank.rendered_width = blank.rendered_height = 0;
    EditorProbe unmapped = good;
    unmapped.mapped = false;
    // Mapped but never given a size, as on Wayland before the first configure.
    EditorProbe sizeless = good;
    sizeless.window_width = sizeless.window_height = 0;
    // One zero dimension is enough to count as no size; it gives the same failure as both being
    // zero.
    EditorProbe flat = good;
    flat.window_height = 0;
    // Each missing action produces its own failure, in the order the actions are listed.
    EditorProbe actionless = good;
    actionless.missing_actions = {"save", "share"};
    // An absent probe means the check ended before probing and is reported as that alone.
    const Case cases[] = {
        {std::nullopt, {"the editor check ended before its probe ran"}},
        {blank, {"the editor rendered no image"}},
        {unmapped, {"the editor window was not mapped when probed"}},
        {sizeless, {"the editor window had no size when probed"}},
        {flat, {"the editor window had no size when probed"}},
        {actionless,
         {"the editor window has no save action for its buttons",
          "the editor window has no share action for its buttons"}},
    };
    for (const auto& c : cases) {
        SelfTestReport faulty;
        judge_editor_probe(faulty, c.probe);
        EXPECT_EQ(faulty.failures, c.failures);
    }
}

// The 320x240 checkerboard uses 20-pixel squares. A pixel is light when (x/20 + y/20) is even:
// (20,0) gives 1, which is dark, and (20,20) gives 2, which is light.
TEST(SelfTestEditor, CheckerboardStartsLightAndAlternatesEveryTwentyPixels) {
    const RgbaImage image = self_test_checkerboard();
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    // The pixels are read row-major at 4 bytes each. y is widened to size_t before the multiply.
    auto rgba = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * 320 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> light{0xEB, 0xEB, 0xF0, 0xFF};
    const std::array<int, 4> dark{0xD2, 0xD4, 0xDC, 0xFF};
    EXPECT_EQ(rgba(0, 0), light);
    EXPECT_EQ(rgba(19, 19), light);
    EXPECT_EQ(rgba(20, 0), dark);
    EXPECT_EQ(rgba(0, 20), dark);
    EXPECT_EQ(rgba(20, 20), light);
    EXPECT_EQ(rgba(319, 239), light);  // 15 + 11 squares in: even
}

// tool_key_matches folds only ASCII case. Letters outside ASCII must match byte for byte, lengths
// must agree, and two empty strings match.
TEST(SelfTestSettings, ToolKeysAgreeIgnoringAsciiCaseOnly) {
    struct Case {
        std::string shown;
        std::string stored;
        bool match;
    };
    const Case cases[] = {{"P", "p", true},  {"p", "p", true},  {"p", "P", true},
                          {"P", "r", false}, {"", "", true},    {"P", "", false},
                          {"Ä", "ä", false}, {"pp", "p", false}};
    for (const auto& c : cases)
        EXPECT_EQ(tool_key_matches(c.shown, c.stored), c.match) << c.shown << " " << c.stored;

    // A page that shows every default letter on its key cap agrees with the
    // stored defaults.
    for (int tool = 0; tool <= 9; ++tool) {
        const char letter = default_tool_shortcut(static_cast<AnnotationTool>(tool));
        // Subtracting 'a' and adding 'A' turns each default tool letter into the capital a key cap
        // would show.
        const std::string cap(1, static_cast<char>(letter - 'a' + 'A'));
        EXPECT_TRUE(tool_key_matches(cap, std::string(1, letter))) << cap;
    }
}

// A page that shows exactly the defaults, tool letters on their key caps.
ShortcutsPageView default_page() {
    // The capture recorders are listed in Region, Window, Screen order with Control. Each key is
    // the same constant plus the slot's value, the same derivation default_store uses, so the two
    // agree.
    ShortcutsPageView page;
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen})
        page.capture.emplace_back(slot, ShortcutPair{0x34 + static_cast<std::uint32_t>(slot),
                                                     ShortcutModifiers::Control});
    // Only kRecordedTools get a recorder, each showing its default letter in capitals;
    // tool_key_matches must accept these against the lowercase stored letters.
    for (AnnotationTool tool : kRecordedTools)
        page.tools.emplace_back(
            tool, std::string(1, static_cast<char>(default_tool_shortcut(tool) - 'a' + 'A')));
    for (EditorAction action : kAllEditorActions)
        page.editor.emplace_back(action, default_editor_shortcut(action));
    return page;
}

StoredShortcuts default_store() {
    // The stored key is an int64, so cases can put values outside the 32-bit range the recorders
    // hold.
    StoredShortcuts stored;
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen})
        stored.capture.push_back(
            {slot, {0x34 + static_cast<std::int64_t>(slot), ShortcutModifiers::Control}});
    // The store lists tool values 0 through 9. The page lists only kRecordedTools.
    for (int tool = 0; tool <= 9; ++tool)
        stored.tools.emplace_back(
            static_cast<AnnotationTool>(tool),
            std::string(1, default_tool_shortcut(static_cast<AnnotationTool>(tool))));
    for (EditorAction action : kAllEditorActions)
        stored.editor.emplace_back(action, default_editor_shortcut(action));
    return stored;
}

// Each case mutates fresh copies of the default page, store and link list, then compares failures.
// In every case except the boxed-rows one, the summary note is expected even when something fails.
TEST(SelfTestSettings, ShortcutsPageAgainstTheStoredShortcuts) {
    const std::vector<std::string_view> links = {
        "https://vindara.app/privacy", "https://vindara.app/terms", "https://vindara.app/eula",
        "https://vindara.app/feedback", "https://vindara.app/support"};
    struct Case {
        std::string what;
        std::function<void(ShortcutsPageView&, StoredShortcuts&, std::vector<std::string_view>&)>
            change;
        Lines failures;
        bool noted = true;
    };
    const Case cases[] = {
        {"defaults, letters shown in capitals", [](auto&, auto&, auto&) {}, {}},
        {"modifiers differ",
         [](auto& page, auto&, auto&) {
             // Adding Shift to the Window recorder alone is enough to report that one recorder by
             // name.
             page.capture[1].second.modifiers |= ShortcutModifiers::Shift;
         },
         {"capture recorder Window does not show the stored shortcut"}},
        {"a stored key below zero reads 0",
         [](auto& page, auto& stored, auto&) {
             // A negative stored key is clamped to 0, so a recorder showing 0 agrees with it.
             stored.capture[0].second.first = -7;
             page.capture[0].second.keyval = 0;
         },
         {}},
        {"a stored key past the range reads its largest value",
         [](auto& page, auto& stored, auto&) {
             // A stored key of nine billion clamps to the largest 32-bit value, 4294967295, which
             // the recorder shows.
             stored.capture[2].second.first = 9'000'000'000;
             page.capture[2].second.keyval = 4294967295u;
         },
         {}},
        {"a capture recorder missing",
         [](auto& page, auto&, auto&) { page.capture.erase(page.capture.begin()); },
         {"missing capture recorder for Region",
          "the shortcuts page must offer one recorder per capture kind"}},
        {"a tool shows another letter",
         [](auto& page, auto&, auto&) { page.tools[3].second = "X"; },
         {"a tool recorder does not show the stored key"}},
        {"no tool recorders", [](auto& page, auto&, auto&) { page.tools.clear(); },
         Lines(9, "missing a tool recorder")},
        {"an editor recorder shows another key",
         [](auto& page, auto&, auto&) { page.editor[3].second.keyval = 'q'; },
         {"editor recorder save does not show the stored shortcut"}},
        {"an editor recorder missing",
         [](auto& page, auto&, auto&) { page.editor.pop_back(); },
         {"missing editor recorder for close",
          "the shortcuts page must offer one recorder per editor action"}},
        {"reset not last",
         [](auto& page, auto&, auto&) { page.reset = ShortcutsPageView::Reset::NotLast; },
         {"the reset control must be the last item on the shortcuts page"}},
        {"rows not in a box",
         [](auto& page, auto&, auto& urls) {
             // When the capture rows are not in a box, that failure is the only one. No summary
             // note is written and the link list is not read, so the bad link added here goes
             // unreported.
             page.reset = ShortcutsPageView::Reset::NotInABox;
             urls.push_back("http://example.org/");  // never looked at then
         },
         {"the capture section must keep its rows in a box"},
         false},
        {"an unsafe legal link",
         [](auto&, auto&, auto& urls) { urls[2] = "http://example.org/eula"; },
         {"http://example.org/eula is not a safe link to open"}},
    };
    for (const auto& c : cases) {
        ShortcutsPageView page = default_page();
        StoredShortcuts stored = default_store();
        std::vector<std::string_view> urls = links;
        c.change(page, stored, urls);
        SelfTestReport report;
        judge_shortcuts_page(report, page, stored, urls);
        EXPECT_EQ(report.failures, c.failures) << c.what;
        // The note's counts come from the page and link list after the change, so the cases that
        // remove recorders are noted with their smaller counts.
        if (c.noted)
            EXPECT_EQ(report.notes,
                      Lines{"settings pages ok: " + std::to_string(page.capture.size()) +
                            " capture recorders, " + std::to_string(page.tools.size()) +
                            " tool recorders, " + std::to_string(urls.size()) + " legal links"})
                << c.what;
        else
            EXPECT_TRUE(report.notes.empty()) << c.what;
    }
}

// clamp_to_u32 saturates at both ends: below zero gives 0, and anything past 4294967295 gives
// 4294967295.
TEST(SelfTestSettings, StoredNumbersAreClampedToTheRecordersRange) {
    EXPECT_EQ(clamp_to_u32(-5), 0u);
    EXPECT_EQ(clamp_to_u32(0), 0u);
    EXPECT_EQ(clamp_to_u32(65), 65u);
    EXPECT_EQ(clamp_to_u32(4294967295LL), 4294967295u);
    EXPECT_EQ(clamp_to_u32(4294967296LL), 4294967295u);
}

// The first --settings-tab= argument wins. Without one the tab is "general", and an empty value
// stays empty rather than taking the default.
TEST(SelfTestSettings, TabFromTheFirstTabArgumentAndAnUnmappedWindowFails) {
    EXPECT_EQ(settings_tab_from_arguments({"--settings"}), "general");
    EXPECT_EQ(settings_tab_from_arguments({"--settings-tab=legal", "--settings-tab=shortcuts"}),
              "legal");
    EXPECT_EQ(settings_tab_from_arguments({"--settings-tab="}), "");

    EXPECT_EQ(settings_window_line({"legal", true, 720, 540}),
              "settings window was mapped 720x540");
    // The window line always prints the size, even when the window was not mapped.
    EXPECT_EQ(settings_window_line({"legal", false, 0, 0}), "settings window was not mapped 0x0");
    SelfTestReport shown;
    judge_settings_window(shown, {"legal", true, 720, 540});
    EXPECT_TRUE(shown.failures.empty());
    SelfTestReport hidden;
    judge_settings_window(hidden, {"legal", false, 0, 0});
    // Only an unmapped window fails, and the failure names the tab it was opened on.
    EXPECT_EQ(hidden.failures, Lines{"the settings window was never mapped on the legal tab"});
}

// The variable is taken as given when it is text, even as a relative path. Otherwise the fixed
// file name is joined to the runtime folder. A runtime folder that is unset, empty or relative
// gives no path.
TEST(SelfTestShares, HistoryLivesInAFileOfTheUsersOwn) {
    struct Case {
        const char* variable;
        const char* runtime_dir;
        std::optional<std::filesystem::path> path;
    };
    const Case cases[] = {
        {"/home/u/h.json", "/run/user/1000", std::filesystem::path("/home/u/h.json")},
        {"h.json", nullptr, std::filesystem::path("h.json")},
        {nullptr, "/run/user/1000",
         std::filesystem::path("/run/user/1000/vindara-self-test-shares.json")},
        // Not text: the next choice.
        {"/tmp/\xff.json", "/run/user/1000",
         std::filesystem::path("/run/user/1000/vindara-self-test-shares.json")},
        // No folder of the user's own is known: the caller makes one.
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
        {nullptr, "run/user", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(self_test_history_path(c.variable, c.runtime_dir), c.path)
            << (c.variable ? c.variable : "(unset)");
}

TEST(SelfTestShares, OnlyTheUnexpiredUploadedShareIsActionable) {
    const ShareTime now = std::chrono::system_clock::now();
    // Both fixed shares point at the same share host, which is_storable_share_url must accept.
    const ShareRecord live = self_test_live_share(now);
    const ShareRecord expired = self_test_expired_share(now);
    EXPECT_EQ(live.url, "https://vindara.app/s/self-test-live");
    EXPECT_EQ(expired.url, "https://vindara.app/s/self-test-expired");
    // The live share lasts exactly one day from creation, and the expired one ended one day before
    // now.
    EXPECT_EQ(live.expires_at - live.created_at, std::chrono::seconds(86400));
    EXPECT_EQ(now - expired.expires_at, std::chrono::seconds(86400));
    EXPECT_TRUE(is_storable_share_url(live.url));

    // Copies of the live share with other ids: one counts as actionable like the live share, the
    // other does not because it is being deleted.
    ShareRecord users_own = live;
    users_own.id = "a1b2c3";
    ShareRecord deleting = live;
    deleting.id = "d4e5f6";
    deleting.status = ShareStatus::Deleting;

    struct Case {
        std::vector<ShareRecord> records;
        Lines notes;
        Lines failures;
    };
    const Case cases[] = {
        {{expired, live}, {"shares actionable = 1 of 2"}, {}},
        {{expired, live, deleting}, {"shares actionable = 1 of 3"}, {}},
        {{expired, live, users_own},
         {"shares actionable = 2 of 3"},
         {"exactly the unexpired share should be actionable, got 2"}},
        {{expired},
         {"shares actionable = 0 of 1"},
         {"exactly the unexpired share should be actionable, got 0"}},
    };
    for (const auto& c : cases) {
        SelfTestReport report;
        // judge_actionable_shares notes "actionable = N of M" and fails unless N is exactly 1,
        // whatever the total.
        judge_actionable_shares(report, count_actionable_shares(c.records, now), c.records.size());
        EXPECT_EQ(report.notes, c.notes);
        EXPECT_EQ(report.failures, c.failures);
    }
}

// A visible window after close fails with one line, and a window no longer belonging fails as
// destroyed. Each case trips one condition only.
TEST(SelfTestShares, ClosingMustHideTheWindowNotDestroyIt) {
    struct Case {
        bool visible;
        bool belongs;
        Lines failures;
    };
    const Case cases[] = {
        {false, true, {}},
        {true, true, {"the shares window stayed visible after close"}},
        {false, false, {"closing the shares window destroyed it instead of hiding it"}},
    };
    for (const auto& c : cases) {
        SelfTestReport report;
        judge_shares_window_close(report, c.visible, c.belongs);
        EXPECT_EQ(report.failures, c.failures);
    }
}

}  // namespace
}  // namespace vindara
