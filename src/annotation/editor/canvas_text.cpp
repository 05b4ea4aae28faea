/*
 * Keeps the text being typed on the canvas in state.text_edit, a UTF-8 string whose caret is
 * counted in characters, and turns key presses into edits of it. Every edit first converts the
 * caret to a byte offset with utf8_offset and only then changes the string. handle_text_key sends
 * a key to the cursor or delete functions, to commit or cancel, or encodes the typed character and
 * inserts it. Clipboard work is only reported in the result for the caller to carry out.
 * Committing moves the trimmed text into a finished text annotation and empties text_edit.
 */
#include "annotation/editor/canvas_text.h"

#include <utility>

#include "annotation/editor/canvas_tools.h"
#include "settings/shortcut_settings.h"
#include "utilities/text.h"

namespace vindara {
namespace {

// A UTF-8 continuation byte has the pattern 10xxxxxx, and every other byte starts a character:
// 0xA9 is a continuation byte, 0xC3 is not.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// Counts characters by counting the bytes that start one, so the two bytes 0xC3 0xA9 count as 1.
std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if (!is_continuation(byte)) ++count;
    return count;
}

// Returns the byte index where character number `characters` starts, and text.size() when that
// number reaches the end. For the bytes 'a' 0xC3 0xA9 and 2: 'a' is character 0, the byte at 1 is
// character 1, the byte at 2 is skipped, and the loop ends returning 3.
std::size_t utf8_offset(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
        if (seen == characters) return i;
        ++seen;
    }
    return text.size();
}

// Picks 1 to 4 bytes by the value's range. Surrogates and values above 0x10FFFF give an empty
// string, which handle_text_key treats as nothing typed. For 0xE9, which is below 0x800:
// 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is 0xA9.
std::string utf8_encode(std::uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return {};
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Line breaks are replaced byte for byte, so "\r\n" becomes two spaces and the text stays on one
// line.
std::string pasted_text(std::string_view clipboard_text) {
    std::string out(clipboard_text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

void text_insert_at_cursor(CanvasState& state, std::string_view text) {
    if (!state.text_edit) return;
    TextEdit& edit = *state.text_edit;
    // The caret then moves past every character inserted, so after a multi-character paste it sits
    // after the pasted text.
    edit.text.insert(utf8_offset(edit.text, edit.cursor), text);
    edit.cursor += utf8_length(text);
}

void text_backspace(CanvasState& state) {
    if (!state.text_edit || state.text_edit->cursor == 0) return;
    TextEdit& edit = *state.text_edit;
    // Erases the whole byte sequence of the one character before the caret.
    const std::size_t from = utf8_offset(edit.text, edit.cursor - 1);
    const std::size_t to = utf8_offset(edit.text, edit.cursor);
    edit.text.erase(from, to - from);
    --edit.cursor;
}

void text_delete_forward(CanvasState& state) {
    if (!state.text_edit) return;
    TextEdit& edit = *state.text_edit;
    // At the end there is nothing to delete, and the caret never moves here.
    if (edit.cursor >= utf8_length(edit.text)) return;
    const std::size_t from = utf8_offset(edit.text, edit.cursor);
    const std::size_t to = utf8_offset(edit.text, edit.cursor + 1);
    edit.text.erase(from, to - from);
}

void text_cursor_home(CanvasState& state) {
    if (state.text_edit) state.text_edit->cursor = 0;
}

void text_cursor_end(CanvasState& state) {
    if (state.text_edit) state.text_edit->cursor = utf8_length(state.text_edit->text);
}

void text_cursor_left(CanvasState& state) {
    if (state.text_edit && state.text_edit->cursor > 0) --state.text_edit->cursor;
}

void text_cursor_right(CanvasState& state) {
    if (state.text_edit && state.text_edit->cursor < utf8_length(state.text_edit->text))
        ++state.text_edit->cursor;
}

bool commit_text_edit(CanvasState& state) {
    // text_edit is emptied before anything else, so the edit ends even when the text is blank and
    // no annotation is made.
    std::optional<TextEdit> edit = std::exchange(state.text_edit, std::nullopt);
    if (!edit) return false;
    const std::string_view trimmed = trim_unicode_space(edit->text);
    // A blank text still reports true, because an edit existed, but it adds no annotation.
    if (trimmed.empty()) return true;
    Annotation text =
        start_annotation(AnnotationKind::Text, edit->anchor,
                         settings_annotation_color(*state.settings),
                         settings_annotation_stroke_width(*state.settings));
    text.text = std::string(trimmed);
    add_finished_annotation(state, std::move(text));
    return true;
}

void cancel_text_edit(CanvasState& state) {
    state.text_edit.reset();
}

TextKeyResult handle_text_key(CanvasState& state, std::uint32_t keyval, std::uint32_t modifiers,
                              std::uint32_t character) {
    TextKeyResult result;
    if (!state.text_edit) return result;
    result.handled = true;

    // With Control or Super, only copy, cut and paste do anything. Every other such key is still
    // reported as handled.
    if (modifiers & (ShortcutModifiers::Control | ShortcutModifiers::Super)) {
        switch (keyval) {
            case keys::c:
            case keys::x:
                if (!state.text_edit->text.empty()) {
                    result.clipboard = TextKeyResult::Clipboard::Copy;
                    result.copied = state.text_edit->text;
                }
                // Cut copies first, only when there is text, and then clears both the text and the
                // caret.
                if (keyval == keys::x) {
                    state.text_edit->text.clear();
                    state.text_edit->cursor = 0;
                }
                result.redraw = true;
                break;
            case keys::v:
                // Paste is only requested here; the text itself comes later from the caller.
                result.clipboard = TextKeyResult::Clipboard::Paste;
                result.redraw = true;
                break;
            default:
                break;
        }
        return result;
    }

    result.redraw = true;
    switch (keyval) {
        case keys::BackSpace:
            text_backspace(state);
            return result;
        case keys::Delete:
            text_delete_forward(state);
            return result;
        case keys::Home:
            text_cursor_home(state);
            return result;
        case keys::End:
            text_cursor_end(state);
            return result;
        case keys::Left:
        case keys::KP_Left:
            text_cursor_left(state);
            return result;
        case keys::Right:
        case keys::KP_Right:
            text_cursor_right(state);
            return result;
        case keys::Return:
        case keys::KP_Enter:
            commit_text_edit(state);
            return result;
        case keys::Escape:
            cancel_text_edit(state);
            return result;
        case keys::Tab:
            // Tab is reported as handled but changes nothing, so no redraw is needed.
            result.redraw = false;
            return result;
        default:
            break;
    }
    // Alt combinations and control characters (below 32, DEL, and 127 to 159) insert nothing but
    // are still reported as handled.
    if ((modifiers & ShortcutModifiers::Alt) || character == 0 || character < 32 ||
        (character >= 127 && character <= 159)) {
        result.redraw = false;
        return result;
    }
    const std::string encoded = utf8_encode(character);
    if (encoded.empty()) {
        result.redraw = false;
        return result;
    }
    text_insert_at_cursor(state, encoded);
    return result;
}

}  // namespace vindara
