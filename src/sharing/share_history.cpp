#include "sharing/share_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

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

// Standard base64 with "=" padding and nothing else (no line breaks, no
// missing padding, no stray bits in the last group). Thumbnails are large,
// so whole groups are decoded without a branch per character.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::vector<std::uint8_t>{};
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    std::size_t padding = 0;
    if (in[text.size() - 1] == '=') padding = in[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> out(groups * 3);
    std::uint8_t bad = 0;
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const unsigned char* q = in + 4 * g;
        const std::uint8_t a = kBase64Values[q[0]], b = kBase64Values[q[1]],
                           c = kBase64Values[q[2]], d = kBase64Values[q[3]];
        bad |= a | b | c | d;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                (std::uint32_t(c) << 6) | std::uint32_t(d);
        out[3 * g] = std::uint8_t(v >> 16);
        out[3 * g + 1] = std::uint8_t(v >> 8);
        out[3 * g + 2] = std::uint8_t(v);
    }
    if (bad & kNotBase64) return std::nullopt;

    const unsigned char* q = in + 4 * (groups - 1);
    std::uint8_t v[4];
    for (std::size_t k = 0; k < 4; ++k) {
        v[k] = k >= 4 - padding ? 0 : kBase64Values[q[k]];
        if (v[k] & kNotBase64) return std::nullopt;
    }
    const std::uint32_t last = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                               (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    if ((padding == 2 && (last & 0xFFFF) != 0) || (padding == 1 && (last & 0xFF) != 0))
        return std::nullopt;
    out[3 * (groups - 1)] = std::uint8_t(last >> 16);
    out[3 * (groups - 1) + 1] = std::uint8_t(last >> 8);
    out[3 * (groups - 1) + 2] = std::uint8_t(last);
    out.resize(out.size() - padding);
    return out;
}

std::optional<ShareTime> parse_share_time(const std::vector<HistoryJsonMember>& object,
                                          const char* key) {
    const std::string* text = history_json_string(object, key);
    if (!text) return std::nullopt;
    const auto seconds = parse_rfc3339_utc(*text);
    if (!seconds) return std::nullopt;
    return share_time_from_seconds(*seconds);
}

const std::string* string_member(const std::vector<HistoryJsonMember>& object, const char* key) {
    return history_json_string(object, key);
}

// A name beside the history that nothing holds yet, for the unreadable file.
bool move_aside(const std::filesystem::path& path) {
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path aside = path;
        aside += attempt == 1 ? ".broken" : ".broken-" + std::to_string(attempt);
        // A hard link never replaces an existing name; the unlink then leaves
        // the old content under the new name only.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return true;
        }
        if (errno == ENOENT) return true;  // nothing left to keep
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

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

std::optional<ShareRecord> parse_share_record(const std::vector<HistoryJsonMember>& value) {
    const std::string* id = string_member(value, "id");
    const std::string* url = string_member(value, "url");
    // The id ends up in request paths; the url is shown, copied and opened.
    if (!id || !is_valid_share_id(*id)) return std::nullopt;
    if (!url || !is_storable_share_url(*url)) return std::nullopt;
    const auto created_at = parse_share_time(value, "createdAt");
    const auto expires_at = parse_share_time(value, "expiresAt");
    if (!created_at || !expires_at) return std::nullopt;
    const std::string* status_text = string_member(value, "status");
    const auto status = status_text ? parse_share_status(*status_text) : std::nullopt;
    if (!status) return std::nullopt;

    ShareRecord record{*id, *url, std::nullopt, *created_at, *expires_at, *status};
    if (const std::string* thumbnail = string_member(value, "thumbnail"))
        record.thumbnail = decode_base64_strict(*thumbnail);
    return record;
}

std::optional<std::vector<ShareRecord>> parse_share_history_text(std::string_view text) {
    const auto document = read_history_json(text);
    if (!document) return std::nullopt;
    std::vector<ShareRecord> records;
    records.reserve(document->size());
    for (const auto& element : *document)
        if (element)
            if (auto record = parse_share_record(*element)) records.push_back(std::move(*record));
    return records;
}

std::vector<ShareRecord> parse_share_history(std::string_view text) {
    return parse_share_history_text(text).value_or(std::vector<ShareRecord>{});
}

std::string serialize_share_history(const std::vector<ShareRecord>& records) {
    std::string out = "[";
    for (const auto& record : records) {
        if (out.size() > 1) out += ',';
        // Every text that could need escaping goes through the JSON writer.
        nlohmann::ordered_json object;
        object["id"] = record.id;
        object["url"] = record.url;
        object["createdAt"] = format_rfc3339_utc(share_time_seconds(record.created_at));
        object["expiresAt"] = format_rfc3339_utc(share_time_seconds(record.expires_at));
        object["status"] = std::string(share_status_text(record.status));
        // Invalid UTF-8 cannot reach here (the readers check it), but a
        // writer must never throw from the main loop.
        std::string text =
            object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (record.thumbnail) {
            // Base64 needs no escaping, and the writer would otherwise look
            // at each of its million characters; it goes in as it is, last.
            const auto& bytes = *record.thumbnail;
            text.pop_back();
            text += R"(,"thumbnail":")";
            text += encode_base64(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            text += "\"}";
        }
        out += text;
    }
    out += ']';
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
    auto text = read_state_file(history.path, kShareHistorySizeLimit);
    if (!text) {
        // A missing file is an empty history; one that is there but cannot
        // be taken whole (too large, unreadable) is kept for the user.
        const auto error = text.error();
        history.set_aside_before_save =
            error == StateFileError::TooLarge || error == StateFileError::Unreadable;
        return 0;
    }
    if (auto records = parse_share_history_text(*text)) {
        history.records = std::move(*records);
    } else {
        history.set_aside_before_save = true;
    }
    return history.records.size();
}

ShareHistory load_share_history(const std::filesystem::path& path) {
    ShareHistory history{path, {}, false};
    share_history_reload(history);
    return history;
}

bool share_history_save(ShareHistory& history) {
    if (history.set_aside_before_save) {
        if (!move_aside(history.path)) return false;
        history.set_aside_before_save = false;
    }
    return replace_file_atomically(history.path, serialize_share_history(history.records), 0600);
}

ShareHistory update_share_history(const std::filesystem::path& path,
                                  const std::function<bool(ShareHistory&)>& change) {
    ShareHistory history = load_share_history(path);
    if (change(history)) share_history_save(history);
    return history;
}

}  // namespace vindara
