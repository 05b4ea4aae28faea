/*
 * Drives handle_text_key and commit_text_edit on a CanvasState whose text_edit marks an edit in
 * progress. The tests cover typing, caret movement, keys that insert nothing, clipboard requests,
 * and Return or Escape ending the edit. Each case starts from a fresh CanvasFixture and feeds key
 * values through the type and key helpers. It then checks the edit's text and cursor, the returned
 * TextKeyResult, and, on commit, the session's annotations, selection, undo stack and tool. The
 * cursor is counted in characters, so a character outside the BMP moves it by one.
 */
#include "annotation/editor/canvas_text.h"

#include <gtest/gtest.h>

#include "annotation/editor/canvas_tools.h"
#include "annotation/editor/editor_test_support.h"

namespace vindara {
namespace {

using testing::CanvasFixture;

constexpr std::uint32_t kCtrl = ShortcutModifiers::Control;
constexpr std::uint32_t kAlt = ShortcutModifiers::Alt;

// A key as GDK gives it for a character: the key value is the character for
// Latin-1, 0x01000000 + the code point beyond it.
void type(CanvasState& state, char32_t c) {
    // For example, 'a' gives key value 0x61, while U+1F600 gives 0x0101F600. The character itself
    // is passed as well, as GDK would report it.
    const std::uint32_t keyval = c < 0x100 ? c : 0x01000000 + c;
    handle_text_key(state, keyval, 0, c);
}

// Passing character 0 makes the outcome depend only on the key value and the modifiers, as for
// editing keys.
void key(CanvasState& state, std::uint32_t keyval, std::uint32_t modifiers = 0) {
    handle_text_key(state, keyval, modifiers, 0);
}

// The emoji case is typed "a😀b" with the cursor at 3; Left gives 2, and BackSpace removes the
// emoji, leaving "ab" at 1. In "left stops at 0", three left moves from 1 stay at 0, so "b" lands
// in front of "a".
TEST(CanvasText, EditingKeysMoveTheCaretByCharacters) {
    struct Case {
        const char* what;
        std::u32string typed_first;
        std::vector<std::uint32_t> keys_between;
        std::u32string typed_after;
        std::string text;
        std::size_t cursor;
    } cases[] = {
        {"insert in the middle", U"abc", {keys::Left, keys::Left}, U"X", "aXbc", 2},
        {"outside the BMP counts as one", U"a\U0001F600b", {keys::Left, keys::BackSpace}, U"",
         "ab", 1},
        {"delete forward", U"abc", {keys::Home, keys::Delete}, U"", "bc", 0},
        {"end after home", U"ab", {keys::Home, keys::End}, U"c", "abc", 3},
        {"left stops at 0", U"a", {keys::Left, keys::Left, keys::KP_Left}, U"b", "ba", 1},
        {"right stops at the end", U"a", {keys::Right, keys::KP_Right}, U"b", "ab", 2},
        {"backspace at 0 does nothing", U"", {keys::BackSpace}, U"", "", 0},
        {"tab inserts nothing", U"a", {keys::Tab}, U"", "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        state.text_edit = TextEdit{};
        for (char32_t ch : c.typed_first) type(state, ch);
        for (std::uint32_t k : c.keys_between) key(state, k);
        for (char32_t ch : c.typed_after) type(state, ch);
        // Asserted, not expected, because the next lines dereference the edit.
        ASSERT_TRUE(state.text_edit);
        EXPECT_EQ(state.text_edit->text, c.text);
        EXPECT_EQ(state.text_edit->cursor, c.cursor);
    }
}

// Each of these keys is reported as handled, yet it leaves the text, the cursor and the clipboard
// alone. The cases are control characters, DEL, keys without a character, and Alt, Ctrl or
// Ctrl+Shift combinations.
TEST(CanvasText, KeysThatInsertNothing) {
    struct Case {
        const char* what;
        std::uint32_t keyval;
        std::uint32_t modifiers;
        std::uint32_t character;
    } cases[] = {
        {"Alt with a letter", 'a', kAlt, 'a'},
        {"a control character", 0x1b, 0, 0x1b},
        {"a C1 control", 0x85, 0, 0x85},
        {"DEL", 0xff9f, 0, 0x7f},          // KP_Delete maps to DEL
        {"no character", 0xff95, 0, 0},    // KP_Home
        {"Ctrl+Return", keys::Return, kCtrl, 0},
        {"Ctrl+S", 's', kCtrl, 's'},
        {"Ctrl+Shift+C", 'C', kCtrl | ShortcutModifiers::Shift, 'C'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        // Text "ab", the default anchor, and the cursor between a and b.
        state.text_edit = TextEdit{"ab", {}, 1};
        TextKeyResult result = handle_text_key(state, c.keyval, c.modifiers, c.character);
        EXPECT_TRUE(result.handled);
        ASSERT_TRUE(state.text_edit);
        EXPECT_EQ(state.text_edit->text, "ab");
        EXPECT_EQ(state.text_edit->cursor, 1u);
        EXPECT_EQ(result.clipboard, TextKeyResult::Clipboard::None);
    }
}

TEST(CanvasText, ClipboardKeys) {
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    state.text_edit = TextEdit{"héllo", {}, 2};
    TextKeyResult copy = handle_text_key(state, 'c', kCtrl, 'c');
    EXPECT_EQ(copy.clipboard, TextKeyResult::Clipboard::Copy);
    // Copy returns the whole text whatever the cursor, here at 2, and leaves the edit as it was.
    EXPECT_EQ(copy.copied, "héllo");
    EXPECT_EQ(state.text_edit->text, "héllo");

    // Cut returns the same whole text, then empties the edit and puts the cursor at 0.
    TextKeyResult cut = handle_text_key(state, 'x', kCtrl, 'x');
    EXPECT_EQ(cut.copied, "héllo");
    EXPECT_EQ(state.text_edit->text, "");
    EXPECT_EQ(state.text_edit->cursor, 0u);

    // Nothing to copy from an empty text.
    EXPECT_EQ(handle_text_key(state, 'c', kCtrl, 'c').clipboard, TextKeyResult::Clipboard::None);
    // Super works as the paste modifier too. The key only asks for a paste and inserts nothing
    // itself.
    EXPECT_EQ(handle_text_key(state, 'v', ShortcutModifiers::Super, 'v').clipboard,
              TextKeyResult::Clipboard::Paste);

    text_insert_at_cursor(state, pasted_text("one\r\ntwo\nthree"));
    // pasted_text turns "\r\n" into two spaces and "\n" into one, so nothing is lost. The text is
    // inserted at cursor 0 of the now empty edit.
    EXPECT_EQ(state.text_edit->text, "one  two three");
}

// Return and keypad Enter commit the trimmed text as a Text annotation at the edit's anchor.
// Whitespace-only text, including U+00A0 and U+2003, is dropped like Escape. Either way text_edit
// is cleared.
TEST(CanvasText, ReturnCommitsAndEscapeDrops) {
    struct Case {
        const char* what;
        std::string text;
        std::uint32_t keyval;
        std::optional<std::string> annotation;
    } cases[] = {
        {"trimmed text", "  hi there ", keys::Return, "hi there"},
        {"keypad enter", "x", keys::KP_Enter, "x"},
        {"spaces only", "   ", keys::Return, std::nullopt},
        {"no-break spaces only", "\u00a0\u2003", keys::Return, std::nullopt},
        {"escape", "kept?", keys::Escape, std::nullopt},
        {"outside the BMP", "\U0001F600", keys::Return, "\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        // Starting with the Text tool shows the difference: a commit clears the tool, a drop keeps
        // it.
        state.tool = AnnotationTool::Text;
        state.text_edit = TextEdit{c.text, {40, 60}, 0};
        key(state, c.keyval);
        EXPECT_FALSE(state.text_edit);
        if (c.annotation) {
            ASSERT_EQ(state.session.annotations.size(), 1u);
            const Annotation& text = state.session.annotations[0];
            EXPECT_EQ(text.text, *c.annotation);
            EXPECT_EQ(text.kind, AnnotationKind::Text);
            EXPECT_EQ(text.points[0], (AnnotationPoint{40, 60}));  // the anchor stays
            EXPECT_EQ(state.session.selection, text.id);
            EXPECT_FALSE(state.tool);
            // A commit adds exactly one undo step; a drop adds none.
            EXPECT_EQ(state.session.undo.size(), 1u);
        } else {
            EXPECT_TRUE(state.session.annotations.empty());
            EXPECT_TRUE(state.session.undo.empty());
            EXPECT_EQ(state.tool, AnnotationTool::Text);
        }
    }
}

TEST(CanvasText, NoTextEditMeansTheKeyIsNotHandled) {
    CanvasFixture fixture;
    // Without an edit, neither the key handler nor commit acts.
    EXPECT_FALSE(handle_text_key(fixture.state(), 'a', 0, 'a').handled);
    EXPECT_FALSE(commit_text_edit(fixture.state()));
}

}  // namespace
}  // namespace vindara
