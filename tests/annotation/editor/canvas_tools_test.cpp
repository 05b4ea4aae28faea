/*
 * Tests route_editor_key, which turns a key press into an EditorKeyOutcome and may change the
 * tool, drop a pending crop, delete the selection or undo. It also tests match_editor_shortcut and
 * tool_hint_text against shortcut maps stored in settings, and join_hint_text. Each routing case
 * starts from one fixture with one rectangle, an undo snapshot taken before it was added, and the
 * Rectangle tool. The expected tool, crop flag and annotation count then show what each key
 * changed. While text_edit is set, routing sends every key to the text.
 */
#include "annotation/editor/canvas_tools.h"

#include <gtest/gtest.h>

#include "annotation/editor/editor_test_support.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

using testing::CanvasFixture;

constexpr std::uint32_t kShift = ShortcutModifiers::Shift;
constexpr std::uint32_t kCtrl = ShortcutModifiers::Control;
constexpr std::uint32_t kAlt = ShortcutModifiers::Alt;
// A bit GDK sets that is no shortcut modifier (Button1).
constexpr std::uint32_t kButton1 = 0x100;

// Escape first clears a pending crop and closes the editor only when there is none. Ctrl and Super
// stop tool letters, while Alt and Shift do not. BackSpace with nothing selected is consumed, yet
// nothing changes.
TEST(EditorKeys, RoutingOfAKeyPress) {
    struct Case {
        const char* what;
        std::uint32_t keyval;
        std::uint32_t modifiers;
        bool crop_pending;
        bool selected;
        EditorKeyOutcome outcome;
        std::optional<AnnotationTool> tool_after;
        bool crop_after;
        std::size_t annotations_after;
    } cases[] = {
        {"escape clears the crop", keys::Escape, 0, true, false, EditorKeyOutcome::ClearCrop,
         AnnotationTool::Rectangle, false, 1},
        {"escape closes", keys::Escape, 0, false, false, EditorKeyOutcome::Close,
         AnnotationTool::Rectangle, false, 1},
        {"backspace deletes the selection", keys::BackSpace, 0, false, true,
         EditorKeyOutcome::Handled, AnnotationTool::Rectangle, false, 0},
        {"delete key too", keys::Delete, 0, false, true, EditorKeyOutcome::Handled,
         AnnotationTool::Rectangle, false, 0},
        {"backspace with nothing selected is consumed", keys::BackSpace, 0, false, false,
         EditorKeyOutcome::Consumed, AnnotationTool::Rectangle, false, 1},
        {"a tool letter", 'a', 0, false, false, EditorKeyOutcome::Handled, AnnotationTool::Arrow,
         false, 1},
        {"the crop letter", 'c', 0, true, false, EditorKeyOutcome::Handled, AnnotationTool::Crop,
         true, 1},
        {"ctrl with a tool letter", 'a', kCtrl, false, false, EditorKeyOutcome::NotHandled,
         AnnotationTool::Rectangle, false, 1},
        {"super with a tool letter", 'a', ShortcutModifiers::Super, false, false,
         EditorKeyOutcome::NotHandled, AnnotationTool::Rectangle, false, 1},
        {"alt with a tool letter", 'o', kAlt, false, false, EditorKeyOutcome::Handled,
         AnnotationTool::Ellipse, false, 1},
        {"shift gives the upper-case letter", 'O', kShift, false, false, EditorKeyOutcome::Handled,
         AnnotationTool::Ellipse, false, 1},
        {"a letter of no tool", 'q', 0, false, false, EditorKeyOutcome::NotHandled,
         AnnotationTool::Rectangle, false, 1},
        {"ctrl+z undoes", 'z', kCtrl | kButton1, false, false, EditorKeyOutcome::Handled,
         AnnotationTool::Rectangle, false, 0},
        {"ctrl+c copies", 'c', kCtrl, false, false, EditorKeyOutcome::Copy,
         AnnotationTool::Rectangle, false, 1},
        {"ctrl+s saves", 's', kCtrl, false, false, EditorKeyOutcome::Save,
         AnnotationTool::Rectangle, false, 1},
        {"keypad enter shares with the share modifiers", keys::KP_Enter, kCtrl, false, false,
         EditorKeyOutcome::Share, AnnotationTool::Rectangle, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        Annotation shape = start_annotation(AnnotationKind::Rectangle, {10, 10}, {}, 4);
        shape.points[1] = {40, 40};
        // The snapshot is taken before the shape is pushed, so one undo brings the annotations
        // back to 0, as the Ctrl+Z case expects.
        push_undo_snapshot(state.session, make_snapshot(state.session));
        state.session.annotations.push_back(shape);
        if (c.selected) state.session.selection = shape.id;
        if (c.crop_pending) state.session.pending_crop = LogicalRect{1, 1, 20, 20};
        state.tool = AnnotationTool::Rectangle;

        // The "c" case has a crop pending and keeps it: choosing the Crop tool does not clear it.
        EXPECT_EQ(route_editor_key(state, c.keyval, c.modifiers), c.outcome);
        EXPECT_EQ(state.tool, c.tool_after);
        EXPECT_EQ(state.session.pending_crop.has_value(), c.crop_after);
        EXPECT_EQ(state.session.annotations.size(), c.annotations_after);
    }
}

TEST(EditorKeys, WhileTypingEveryKeyGoesToTheText) {
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    state.text_edit = TextEdit{};
    // Escape and Ctrl+Z would otherwise close or undo; while typing, they too go to the text, and
    // the edit survives.
    for (std::uint32_t keyval : {keys::Escape, std::uint32_t{'a'}, std::uint32_t{'z'}})
        EXPECT_EQ(route_editor_key(state, keyval, keyval == 'z' ? kCtrl : 0),
                  EditorKeyOutcome::ToText);
    EXPECT_TRUE(state.text_edit);
}

TEST(EditorKeys, ShortcutsFollowTheStoredMap) {
    CanvasFixture fixture;
    // Save moved to Ctrl+Shift+W (87 is 'W', stored as the lower-case value).
    settings_put_string(fixture.settings(), "editorShortcuts", R"({"save":"119:5"})");
    EXPECT_EQ(match_editor_shortcut('W', kCtrl | kShift, fixture.settings()), EditorAction::Save);
    EXPECT_EQ(match_editor_shortcut('s', kCtrl, fixture.settings()), std::nullopt);
    settings_put_string(fixture.settings(), "toolShortcuts", R"({"pen":"x"})");
    // The stored lower-case "x" shows in the hint in upper case.
    EXPECT_EQ(tool_hint_text(AnnotationTool::Pen, fixture.settings()), "Pen - X");
}

// Each part is trimmed. Both non-blank are joined with " - ", one blank or absent leaves the
// other, and both blank or absent give nullopt.
TEST(EditorKeys, HintTextJoinsNameAndShortcut) {
    struct Case {
        std::optional<std::string> name, shortcut, joined;
    } cases[] = {
        {"Pen", "P", "Pen - P"},
        {" Pen ", "", "Pen"},
        {std::nullopt, " Ctrl+Z ", "Ctrl+Z"},
        {"  ", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(join_hint_text(c.name, c.shortcut), c.joined);
}

}  // namespace
}  // namespace vindara
