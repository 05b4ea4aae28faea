#include "utilities/text.h"

#include <glib.h>

namespace vindara {

std::string_view trim_unicode_space(std::string_view text) {
    const char* const limit = text.data() + text.size();
    // Reports whether a valid white-space character starts at p, and where the
    // character after it starts.
    auto space_at = [&](const char* p, const char** next) {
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
        if (!prev || !space_at(prev, &next) || next != end) break;
        end = prev;
    }
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace vindara
