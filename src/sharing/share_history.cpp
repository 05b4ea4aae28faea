#include "sharing/share_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "sharing/device_identity.h"
#include "sharing/share_client.h"
#include "sharing/share_history_reader.h"
#include "utilities/home_dir.h"
#include "utilities/state_file.h"
#include "utilities/text_checks.h"
#include "utilities/timestamps.h"

namespace vindara {

namespace {

constexpr std::array<std::string_view, 4> kStatusTexts = {"uploaded", "deleting", "deleted",
                                                          "failed"};

constexpr std::uint8_t kNotBase64 = 0x80;
constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNotBase64);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
    return values;
}();

#if defined(__x86_64__) || defined(__i386__)
// How many bytes from the start, in whole steps of thirty-two, are of the
// standard alphabet; on processors that have AVX2.
__attribute__((target("avx2"))) inline __m256i in_range_avx2(__m256i v, char low, char high) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(char(low - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(char(high + 1)), v));
}

__attribute__((target("avx2"))) std::size_t base64_alphabet_run_avx2(const unsigned char* p,
                                                                    std::size_t size) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i good = _mm256_or_si256(
            _mm256_or_si256(in_range_avx2(v, 'A', 'Z'), in_range_avx2(v, 'a', 'z')),
            _mm256_or_si256(in_range_avx2(v, '/', '9'),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+'))));
        if (unsigned(_mm256_movemask_epi8(good)) != 0xFFFFFFFFu) return i;
    }
    return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Whether every byte is of the standard alphabet (A-Z a-z 0-9 + /).
bool all_base64_alphabet(const unsigned char* p, std::size_t size) {
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kHasAvx2) i = base64_alphabet_run_avx2(p, size);
#endif
#if defined(__SSE2__)
    // Signed compares: bytes from 0x80 on are below every range.
    auto in = [](__m128i v, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(low - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(char(high + 1))));
    };
    __m128i bad = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // '/' (0x2F) sits just below the digits.
        const __m128i good =
            _mm_or_si128(_mm_or_si128(in(v, 'A', 'Z'), in(v, 'a', 'z')),
                         _mm_or_si128(in(v, '/', '9'), _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))));
        bad = _mm_or_si128(bad, _mm_andnot_si128(good, _mm_set1_epi8(char(0xFF))));
    }
    if (_mm_movemask_epi8(bad) != 0) return false;
#endif
    for (; i < size; ++i)
        if (kBase64Values[p[i]] & kNotBase64) return false;
    return true;
}

// Standard base64 with "=" padding and nothing else: no line breaks, no
// missing padding, no stray bits in the last group. Such a text is the one
// and only encoding of its bytes.
bool is_strict_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t padding = 0;
    if (in[text.size() - 1] == '=') padding = in[text.size() - 2] == '=' ? 2 : 1;
    if (!all_base64_alphabet(in, text.size() - padding)) return false;
    if (padding == 0) return true;
    const std::uint8_t last = kBase64Values[in[text.size() - padding - 1]];
    return padding == 2 ? (last & 0x0F) == 0 : (last & 0x03) == 0;
}

// The bytes of a text that is_strict_base64 accepted. Only the last group
// can hold padding.
std::vector<std::uint8_t> decode_checked_base64(std::string_view text) {
    if (text.empty()) return {};
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    std::size_t padding = 0;
    if (in[text.size() - 1] == '=') padding = in[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out(groups * 3);
    auto put = [&](std::size_t g, const std::uint8_t v[4]) {
        const std::uint32_t bits = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                   (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out[3 * g] = std::uint8_t(bits >> 16);
        out[3 * g + 1] = std::uint8_t(bits >> 8);
        out[3 * g + 2] = std::uint8_t(bits);
    };
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const unsigned char* q = in + 4 * g;
        const std::uint8_t v[4] = {kBase64Values[q[0]], kBase64Values[q[1]], kBase64Values[q[2]],
                                   kBase64Values[q[3]]};
        put(g, v);
    }
    const unsigned char* q = in + 4 * (groups - 1);
    std::uint8_t v[4];
    for (std::size_t k = 0; k < 4; ++k) v[k] = q[k] == '=' ? 0 : kBase64Values[q[k]];
    put(groups - 1, v);
    out.resize(out.size() - padding);
    return out;
}

std::optional<ShareTime> parse_share_time(const std::vector<HistoryJsonMember>& object,
                                          const char* key) {
    const HistoryJsonMember* member = history_json_string(object, key);
    if (!member) return std::nullopt;
    const auto seconds = parse_rfc3339_utc(member->text());
    if (!seconds) return std::nullopt;
    return share_time_from_seconds(*seconds);
}

std::optional<std::string_view> string_member(const std::vector<HistoryJsonMember>& object,
                                              const char* key) {
    const HistoryJsonMember* member = history_json_string(object, key);
    if (!member) return std::nullopt;
    return member->text();
}

// A JSON string of `text`; invalid UTF-8 cannot reach here (the readers
// check it), but a writer must never throw from the main loop.
void append_json_string(std::string& out, std::string_view text) {
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<ShareThumbnail> ShareThumbnail::from_base64(std::shared_ptr<const void> owner,
                                                          std::string_view base64) {
    if (!is_strict_base64(base64)) return std::nullopt;
    ShareThumbnail thumbnail;
    thumbnail.owner_ = std::move(owner);
    thumbnail.base64_ = base64;
    return thumbnail;
}

std::vector<std::uint8_t> ShareThumbnail::png() const {
    if (!owner_) return bytes_;
    return decode_checked_base64(base64_);
}

std::string ShareThumbnail::base64() const {
    if (owner_) return std::string(base64_);
    return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

bool ShareThumbnail::operator==(const ShareThumbnail& other) const {
    // Strict base64 is the only text of its bytes, so texts compare as the
    // bytes would.
    if (owner_ && other.owner_) return base64_ == other.base64_;
    if (!owner_ && !other.owner_) return bytes_ == other.bytes_;
    return png() == other.png();
}

std::optional<ShareStatus> parse_share_status(std::string_view text) {
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i)
        if (text == kStatusTexts[i]) return static_cast<ShareStatus>(i);
    return std::nullopt;
}

std::string_view share_status_text(ShareStatus status) {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

bool is_storable_share_url(std::string_view url) {
    if (!is_valid_utf8(url)) return false;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

std::int64_t share_time_seconds(ShareTime time) {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return std::max<std::int64_t>(seconds, 0);
}

ShareTime share_time_from_seconds(std::int64_t seconds) {
    // Far beyond any real expiry, and within what the clock's nanoseconds hold.
    constexpr std::int64_t kLatest = std::int64_t(1) << 33;
    return ShareTime(std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, kLatest)));
}

std::filesystem::path share_history_path(std::optional<std::string_view> xdg_data_home,
                                         const std::filesystem::path& home) {
    const std::filesystem::path base = xdg_data_home && !xdg_data_home->empty()
                                           ? std::filesystem::path(*xdg_data_home)
                                           : home / ".local" / "share";
    return base / "vindara" / "shares.json";
}

std::filesystem::path default_share_history_path() {
    const auto data_home = env_utf8("XDG_DATA_HOME");
    return share_history_path(data_home ? std::optional<std::string_view>(*data_home)
                                        : std::nullopt,
                              user_home_dir());
}

std::optional<ShareRecord> parse_share_record(const std::vector<HistoryJsonMember>& value,
                                              const std::shared_ptr<const void>& owner) {
    const auto id = string_member(value, "id");
    const auto url = string_member(value, "url");
    // The id ends up in request paths; the url is shown, copied and opened.
    if (!id || !is_valid_share_id(*id)) return std::nullopt;
    // An answer's url must pass the same check before it is kept, so one
    // read back from the file is held to it too: a hand-edited file cannot
    // have "javascript:" or a file url copied or opened.
    if (!url || !is_storable_share_url(*url) || !is_valid_share_url(*url)) return std::nullopt;
    const auto created_at = parse_share_time(value, "createdAt");
    const auto expires_at = parse_share_time(value, "expiresAt");
    if (!created_at || !expires_at) return std::nullopt;
    const auto status_text = string_member(value, "status");
    const auto status = status_text ? parse_share_status(*status_text) : std::nullopt;
    if (!status) return std::nullopt;

    ShareRecord record{std::string(*id), std::string(*url), std::nullopt, *created_at,
                       *expires_at, *status};
    if (const HistoryJsonMember* thumbnail = history_json_string(value, "thumbnail")) {
        if (thumbnail->unescaped) {
            // Escapes in base64 are legal JSON but never written by the agent;
            // the record keeps a copy of its own.
            auto text = std::make_shared<const std::string>(*thumbnail->unescaped);
            const std::string_view view = *text;
            record.thumbnail = ShareThumbnail::from_base64(std::move(text), view);
        } else {
            record.thumbnail = ShareThumbnail::from_base64(owner, thumbnail->raw);
        }
    }
    return record;
}

std::optional<std::vector<ShareRecord>> parse_share_history_text(
    std::string_view text, const std::shared_ptr<const void>& owner) {
    const auto document = read_history_json(text);
    if (!document) return std::nullopt;
    std::vector<ShareRecord> records;
    records.reserve(document->size());
    for (const auto& element : *document)
        if (element)
            if (auto record = parse_share_record(*element, owner))
                records.push_back(std::move(*record));
    return records;
}

std::optional<std::vector<ShareRecord>> parse_share_history_text(std::string_view text) {
    auto copy = std::make_shared<const std::string>(text);
    const std::string_view view = *copy;
    return parse_share_history_text(view, copy);
}

std::vector<ShareRecord> parse_share_history(std::string_view text) {
    return parse_share_history_text(text).value_or(std::vector<ShareRecord>{});
}

ShareHistoryText::ShareHistoryText(const std::vector<ShareRecord>& records) {
    // The frame is built whole before any view into it is taken: where each
    // thumbnail goes is kept as an offset meanwhile.
    struct Gap {
        std::size_t at;
        std::string_view base64;
    };
    std::vector<Gap> gaps;
    frame_.reserve(64 + records.size() * 192);
    frame_ += '[';
    for (const auto& record : records) {
        if (frame_.size() > 1) frame_ += ',';
        frame_ += R"({"id":)";
        append_json_string(frame_, record.id);
        frame_ += R"(,"url":)";
        append_json_string(frame_, record.url);
        frame_ += R"(,"createdAt":")";
        frame_ += format_rfc3339_utc(share_time_seconds(record.created_at));
        frame_ += R"(","expiresAt":")";
        frame_ += format_rfc3339_utc(share_time_seconds(record.expires_at));
        frame_ += R"(","status":")";
        frame_ += share_status_text(record.status);
        frame_ += '"';
        if (record.thumbnail) {
            // Base64 needs no escaping; it goes in as it is, last.
            frame_ += R"(,"thumbnail":")";
            std::string_view base64 = record.thumbnail->stored_base64();
            if (base64.empty()) base64 = made_.emplace_back(record.thumbnail->base64());
            gaps.push_back({frame_.size(), base64});
            frame_ += '"';
        }
        frame_ += '}';
    }
    frame_ += ']';

    const std::string_view frame = frame_;
    std::size_t from = 0;
    pieces_.reserve(2 * gaps.size() + 1);
    for (const Gap& gap : gaps) {
        pieces_.push_back(frame.substr(from, gap.at - from));
        pieces_.push_back(gap.base64);
        from = gap.at;
    }
    pieces_.push_back(frame.substr(from));
}

std::size_t ShareHistoryText::size() const {
    std::size_t total = 0;
    for (std::string_view piece : pieces_) total += piece.size();
    return total;
}

std::string serialize_share_history(const std::vector<ShareRecord>& records) {
    const ShareHistoryText text(records);
    std::string out;
    out.reserve(text.size());
    for (std::string_view piece : text.pieces()) out += piece;
    return out;
}

void share_history_insert(ShareHistory& history, ShareRecord record) {
    std::erase_if(history.records, [&](const ShareRecord& held) { return held.id == record.id; });
    history.records.insert(history.records.begin(), std::move(record));
    if (history.records.size() > kMaxShareHistoryRecords)
        history.records.resize(kMaxShareHistoryRecords);
}

bool share_history_remove(ShareHistory& history, std::string_view id) {
    return std::erase_if(history.records,
                         [&](const ShareRecord& held) { return held.id == id; }) > 0;
}

std::size_t share_history_reload(ShareHistory& history) {
    history.records.clear();
    history.set_aside_before_save = false;
    auto read =
        read_state_file_buffer(history.path, kShareHistorySizeLimit, StateFileLinks::Replace);
    if (!read) {
        // A missing file is an empty history; one that is there but cannot
        // be taken whole (too large, unreadable) is kept for the user, and
        // so is a link that leads to no usable file. A pipe, a device or a
        // folder at the name itself is not the agent's and stays as it is.
        const auto error = read.error();
        if (error == StateFileError::Missing) return 0;
        std::error_code link_error;
        history.set_aside_before_save = error == StateFileError::TooLarge ||
                                        error == StateFileError::Unreadable ||
                                        std::filesystem::is_symlink(history.path, link_error);
        if (first_report_of(history.path, error))
            std::fprintf(stderr, "Vindara: the share history %s %s; %s\n", history.path.c_str(),
                         describe_state_file_error(error, kShareHistorySizeLimit).c_str(),
                         history.set_aside_before_save
                             ? "it is moved aside before the next share is kept"
                             : "it is left as it is and no share is kept");
        return 0;
    }
    // The records' thumbnails stay views into the file's text, which they
    // share and keep.
    auto text = std::make_shared<const LargeBuffer>(std::move(*read));
    if (auto records = parse_share_history_text(text->view(), text)) {
        history.records = std::move(*records);
    } else {
        history.set_aside_before_save = true;
        if (first_report_of(history.path, StateFileError::Unreadable))
            std::fprintf(stderr,
                         "Vindara: the share history %s is not a list of shares; it is moved "
                         "aside before the next share is kept\n",
                         history.path.c_str());
    }
    return history.records.size();
}

ShareHistory load_share_history(const std::filesystem::path& path) {
    ShareHistory history{path, {}, false};
    share_history_reload(history);
    return history;
}

StateFileWrite share_history_save(ShareHistory& history) {
    if (history.set_aside_before_save) {
        if (!move_state_file_aside(history.path))
            return make_error("the unreadable file could not be moved aside");
        history.set_aside_before_save = false;
    }
    const ShareHistoryText text(history.records);
    return replace_file_atomically(history.path, text.pieces(), 0600, StateFileLinks::Replace);
}

ShareHistoryUpdate update_share_history(const std::filesystem::path& path,
                                        const std::function<bool(ShareHistory&)>& change,
                                        std::chrono::milliseconds lock_wait) {
    auto lock = lock_state_file(path, lock_wait);
    ShareHistoryUpdate update{load_share_history(path), std::monostate{}};
    if (!change(update.history)) return update;
    if (!lock) {
        update.saved = Unexpected(lock.error());
        return update;
    }
    update.saved = share_history_save(update.history);
    return update;
}

}  // namespace vindara
