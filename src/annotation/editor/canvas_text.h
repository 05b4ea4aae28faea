#pragma once
// Typing a text onto the image: the editing model behind the text tool. The
// caret counts characters (Unicode scalar values), so a character outside
// the Basic Multilingual Plane is one step for the caret and for Backspace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "annotation/editor/canvas_drag.h"

namespace vindara {

// What a key asks of the canvas widget besides the change to the state.
struct TextKeyResult {
    enum class Clipboard : std::uint8_t { None, Copy, Paste };
    bool handled = false;
    bool redraw = false;
    Clipboard clipboard = Clipboard::None;
    std::string copied;  // the text to put on the clipboard for Copy
};

// The key while text is being typed. `character` is the key's Unicode
// character as GDK maps it (0 for none). Not handled when nothing is typed.
TextKeyResult handle_text_key(CanvasState& state, std::uint32_t keyval, std::uint32_t modifiers,
                              std::uint32_t character);

// A pasted text as it is inserted: line breaks become spaces.
std::string pasted_text(std::string_view clipboard_text);

void text_insert_at_cursor(CanvasState& state, std::string_view text);
void text_backspace(CanvasState& state);
void text_delete_forward(CanvasState& state);
void text_cursor_home(CanvasState& state);
void text_cursor_end(CanvasState& state);
void text_cursor_left(CanvasState& state);
void text_cursor_right(CanvasState& state);
// Ends the text edit: a text that is not only white space becomes a selected
// text annotation and the tool returns to selection mode. True when a text
// edit existed.
bool commit_text_edit(CanvasState& state);
void cancel_text_edit(CanvasState& state);

// UTF-8 helpers over well-formed text (what the editor itself inserts).
std::size_t utf8_length(std::string_view text);
std::size_t utf8_offset(std::string_view text, std::size_t characters);
std::string utf8_encode(std::uint32_t character);

}  // namespace vindara
