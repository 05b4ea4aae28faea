/*
 * Decodes UTF-8 one sequence at a time to trim Unicode white space, to replace ill-formed input
 * with U+FFFD and to escape text for a diagnostic line. decode_one is shared by utf8_lossy and
 * escape_for_diagnostics. It reports how many bytes each step takes, and each loop advances by
 * exactly that many. Since that count is at least 1, the loops always finish. trim_unicode_space
 * uses GLib's validating decoder instead, bounded by the end of the view.
 */
#include "utilities/text.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>

namespace vindara {
namespace {

// U+FFFD as UTF-8 bytes, appended once per ill-formed unit.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    std::size_t length;  // bytes taken; at least 1
    bool valid;
    char32_t code_point;
};

// Decodes the sequence at the start of `text`. An ill-formed sequence takes
// its longest prefix that could have begun a valid one, so one replacement
// character stands for it.
Decoded decode_one(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true, lead};
    std::size_t need = 0;
    char32_t value = 0;
    // These bounds apply to the first continuation byte only. The E0 and F0 floors reject overlong
    // forms, the ED ceiling rejects surrogates, and the F4 ceiling rejects values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5..FF cannot start a sequence, so one byte is taken as
        // ill-formed.
        return {1, false, 0};
    }
    std::size_t taken = 1;
    for (std::size_t i = 0; i < need; ++i) {
        // A sequence cut off by the end of the text becomes one ill-formed unit: "\xE2\x82"
        // returns length 2, invalid.
        if (taken >= text.size()) return {taken, false, 0};
        const unsigned char c = byte(taken);
        // The offending byte is not taken, so it starts the next decode: E2 41 gives an invalid
        // unit of length 1, then 'A'.
        if (c < low || c > high) return {taken, false, 0};
        low = 0x80;
        high = 0xBF;
        // For E2 82 AC, value goes 2, then 0x82, then 0x20AC.
        value = (value << 6) | (c & 0x3F);
        ++taken;
    }
    return {taken, true, value};
}

void append_hex_escape(std::string& out, const char* prefix, std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\%s{%x}", prefix, value);
    out += buffer;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    const char* const limit = text.data() + text.size();
    // Reports whether a valid white-space character starts at p, and where the
    // character after it starts.
    auto space_at = [&](const char* p, const char** next) {
        // The length limit keeps GLib from reading past the view, which need not end in NUL. Here
        // -1 means invalid and -2 means incomplete.
        gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(limit - p));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
        *next = g_utf8_next_char(p);
        return g_unichar_isspace(c) != 0;
    };
    const char* begin = text.data();
    const char* end = limit;
    const char* next = nullptr;
    while (begin < end && space_at(begin, &next)) begin = next;
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        // The character found must end exactly at `end`, or the bytes before `end` are a stray
        // tail that stops the trim.
        if (!prev || !space_at(prev, &next) || next != end) break;
        end = prev;
    }
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = decode_one(bytes);
        if (d.valid) {
            out.append(bytes.substr(0, d.length));
        } else {
            out.append(kReplacement);
        }
        // d.length is at least 1, so the loop always ends.
        bytes.remove_prefix(d.length);
    }
    return out;
}

std::string escape_for_diagnostics(std::string_view text, BeyondAscii beyond_ascii) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // In Kept mode each byte reads as a valid code point of its own value, so nothing gets \x
        // escapes and bytes from 0x80 up reach the default branch, where only Escaped mode escapes
        // them.
        const Decoded d = beyond_ascii == BeyondAscii::Kept
                              ? Decoded{1, true, static_cast<unsigned char>(text[0])}
                              : decode_one(text);
        if (!d.valid) {
            // Each byte of an ill-formed unit is escaped on its own: E2 41 gives \x{e2}, then A.
            for (std::size_t i = 0; i < d.length; ++i) {
                append_hex_escape(out, "x", static_cast<unsigned char>(text[i]));
            }
        } else {
            const char32_t c = d.code_point;
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F ||
                        (beyond_ascii == BeyondAscii::Escaped &&
                         ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029))) {
                        append_hex_escape(out, "u", static_cast<std::uint32_t>(c));
                    } else {
                        // The original bytes are copied, which for a multibyte character is its
                        // whole UTF-8 sequence.
                        out.append(text.substr(0, d.length));
                    }
            }
        }
        text.remove_prefix(d.length);
    }
    return out;
}

}  // namespace vindara
