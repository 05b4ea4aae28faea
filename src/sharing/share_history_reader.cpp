/*
 * Checks a whole text against strict JSON in one forward pass and keeps only the top-level array's
 * objects and their string members. Reader moves one pointer from start to end. document() reads
 * the array and object() collects members when it is given a vector. Given no target, object(),
 * array(), value() and string() only check and skip. string() jumps to the next quote, backslash
 * or special byte with skip_plain, then reads escapes (escape, hex4, append_utf8) and non-ASCII
 * sequences (multibyte). Unescaped strings stay views into the input, so that text must outlive
 * the members returned.
 */
#include "sharing/share_history_reader.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vindara {

namespace {

// Deeper nesting than this is no history; refusing it keeps the recursion
// bounded whatever the file holds.
constexpr int kMaxDepth = 256;

// Bytes that stand for themselves inside a string: printable ASCII but the
// quotation mark and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    // Every byte from 0x80 up stays false, so the byte-by-byte loop stops at each non-ASCII byte
    // and multibyte() checks the sequence it starts.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

#if defined(__x86_64__) || defined(__i386__)
// Thirty-two bytes a step on processors that have AVX2; the caller finishes
// the last few.
__attribute__((target("avx2"))) const char* skip_plain_avx2(const char* p, const char* end) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i space = _mm256_set1_epi8(0x20);
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // _mm256_cmpgt_epi8 compares signed bytes, so bytes from 0x80 up, negative as signed, are
        // flagged along with control bytes; string() hands them to multibyte().
        const __m256i special = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
            _mm256_cmpgt_epi8(space, v));
        // The lowest set bit marks the first special byte: a mask of 0b1000 puts it at p + 3.
        if (const auto mask = unsigned(_mm256_movemask_epi8(special)))
            return p + __builtin_ctz(mask);
        p += 32;
    }
    return p;
}

// Evaluated once; when false, skip_plain goes straight to the sixteen-byte and byte-by-byte scans.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The first byte from `p` on that does not stand for itself.
const char* skip_plain(const char* p, const char* end) {
#if defined(__x86_64__) || defined(__i386__)
    if (kHasAvx2) {
        p = skip_plain_avx2(p, end);
        // With fewer than 32 bytes left, p may still sit on a special byte found near the end of a
        // block. The loops below then find it again on their first step, so the result is the
        // same.
        if (end - p >= 32) return p;  // stopped at a special byte
    }
#endif
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: bytes from 0x80 on count as below the space too.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Callers pass at most U+10FFFF (hex4 gives at most 0xFFFF, a surrogate pair at most 0x10FFFF).
// Example: U+00E9 is below 0x800, so it becomes 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

class Reader {
  public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<std::vector<HistoryJsonElement>> document() {
        // Skips a leading UTF-8 byte-order mark; one anywhere else is not white space and fails
        // the parse.
        if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
        space();
        if (!take('[')) return std::nullopt;
        std::vector<HistoryJsonElement> elements;
        space();
        if (!take(']')) {
            for (;;) {
                space();
                if (peek() == '{') {
                    std::vector<HistoryJsonMember> members;
                    // Top-level values count as depth 1, so nesting is limited to kMaxDepth levels
                    // in all.
                    if (!object(&members, 1)) return std::nullopt;
                    elements.emplace_back(std::move(members));
                } else {
                    if (!value(1)) return std::nullopt;
                    // Non-object elements keep an empty slot, so each element's index matches its
                    // position in the file.
                    elements.emplace_back(std::nullopt);
                }
                space();
                if (take(']')) break;
                if (!take(',')) return std::nullopt;
            }
        }
        space();
        // Anything after the closing bracket, such as "[] x", refuses the whole text.
        if (p_ != end_) return std::nullopt;
        return elements;
    }

  private:
    // Returns -1 at the end, which equals no character, so every check built on peek() fails
    // there.
    int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    bool take(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool word(std::string_view expected) {
        if (std::size_t(end_ - p_) < expected.size() ||
            std::string_view(p_, expected.size()) != expected)
            return false;
        p_ += expected.size();
        return true;
    }
    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }
    // Worked cases: "-" alone and "1." fail here. "1e" fails at the exponent. In "01" only the 0
    // is taken, and the caller then fails on the stray 1 because it is neither a comma nor a
    // closing bracket.
    bool number() {
        take('-');
        if (take('0')) {
            // no further integer digits after a leading zero
        } else if (peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    // Consumes up to four bytes and fails on the first one that is not a hex digit.
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= std::uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool escape(std::string* out) {
        if (p_ == end_) return false;
        const char c = *p_++;
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code)) return false;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a lone low surrogate
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) append_utf8(*out, code);
                return true;
            }
            default:
                return false;
        }
        if (out) *out += plain;
        return true;
    }
    // One UTF-8 sequence of two to four bytes, well formed (no overlong
    // forms, no surrogates, nothing above U+10FFFF).
    bool multibyte(std::string* out) {
        // s[0] can be read because string() calls this only while p_ < end_.
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = std::size_t(end_ - p_);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 would only start overlong two-byte forms, and 0x80 to 0xBF cannot start a
        // sequence, so both are refused below.
        if (s[0] >= 0xC2 && s[0] <= 0xDF) {
            length = 2;
        } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
            length = 3;
            // After 0xE0 the second byte must be at least 0xA0, or the code point would fit in two
            // bytes. After 0xED it must be at most 0x9F, which keeps out U+D800 to U+DFFF.
            if (s[0] == 0xE0) low = 0xA0;
            if (s[0] == 0xED) high = 0x9F;
        } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
            length = 4;
            // After 0xF0 at least 0x90 refuses overlong forms. After 0xF4 at most 0x8F stops at
            // U+10FFFF.
            if (s[0] == 0xF0) low = 0x90;
            if (s[0] == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (left < length) return false;
        if (s[1] < low || s[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if (s[i] < 0x80 || s[i] > 0xBF) return false;
        if (out) out->append(p_, length);
        p_ += length;
        return true;
    }
    // After the opening quotation mark. With `member`, the text is kept
    // there: as a view while it holds no escape, else unescaped.
    bool string(HistoryJsonMember* member) {
        // While no escape has appeared, nothing is copied and the value is a view from start to
        // the quote. At the first backslash, unescaped is seeded with the bytes read so far, and
        // each later run is appended at the top of the loop.
        const char* start = p_;
        std::string* text = nullptr;  // from the first escape on
        for (;;) {
            const char* run = p_;
            p_ = skip_plain(p_, end_);
            if (text) text->append(run, p_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (member && !text) member->raw = std::string_view(start, std::size_t(p_ - start));
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (member && !text) text = &member->unescaped.emplace(start, p_);
                ++p_;
                // With text still null, the escape is only checked, not decoded.
                if (!escape(text)) return false;
            } else if (c < 0x20) {
                return false;
            } else if (!multibyte(text)) {
                return false;
            }
        }
    }
    bool key(std::string* out) {
        HistoryJsonMember holder;
        // Keys are always copied into the member's own string, whether or not they held escapes.
        if (!string(out ? &holder : nullptr)) return false;
        if (out) *out = holder.text();
        return true;
    }
    bool object(std::vector<HistoryJsonMember>* members, int depth) {
        // The depth test comes first, so a file nested deeper than kMaxDepth is refused before any
        // further recursion.
        if (depth > kMaxDepth || !take('{')) return false;
        space();
        if (take('}')) return true;
        for (;;) {
            space();
            if (!take('"')) return false;
            HistoryJsonMember member;
            if (!key(members ? &member.key : nullptr)) return false;
            space();
            if (!take(':')) return false;
            space();
            if (take('"')) {
                member.is_string = true;
                // Without a members vector, string values are only checked. The member then stays
                // unused.
                if (!string(members ? &member : nullptr)) return false;
            } else if (!value(depth + 1)) {
                return false;
            }
            // Repeated keys are all kept in file order; history_json_string settles which one
            // counts.
            if (members) members->push_back(std::move(member));
            space();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }
    bool array(int depth) {
        if (depth > kMaxDepth || !take('[')) return false;
        space();
        if (take(']')) return true;
        for (;;) {
            space();
            if (!value(depth + 1)) return false;
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }
    // Any value, checked and dropped.
    bool value(int depth) {
        switch (peek()) {
            case '{': return object(nullptr, depth);
            case '[': return array(depth);
            case '"': ++p_; return string(nullptr);
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<std::vector<HistoryJsonElement>> read_history_json(std::string_view text) {
    return Reader(text).document();
}

const HistoryJsonMember* history_json_string(const std::vector<HistoryJsonMember>& members,
                                             std::string_view key) {
    // Only the last member with the key decides. For {"u":"a","u":1} the result is null, even
    // though an earlier string exists.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return it->is_string ? &*it : nullptr;
    return nullptr;
}

}  // namespace vindara
