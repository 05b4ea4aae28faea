#include "utilities/l10n.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <utility>

#include "utilities/install_paths.h"
#include "utilities/state_file.h"
#include "utilities/text_checks.h"

#ifndef VINDARA_BUILD_LOCALES_DIR
#define VINDARA_BUILD_LOCALES_DIR "locales"
#endif

namespace vindara {
namespace {

constexpr std::array<std::pair<AppLanguage, std::string_view>, 9> kLanguageCodes = {{
    {AppLanguage::System, "system"},
    {AppLanguage::English, "en"},
    {AppLanguage::German, "de"},
    {AppLanguage::Spanish, "es"},
    {AppLanguage::French, "fr"},
    {AppLanguage::Bosnian, "bs"},
    {AppLanguage::Serbian, "sr"},
    {AppLanguage::SerbianCyrillic, "sr-Cyrl"},
    {AppLanguage::Croatian, "hr"},
}};

// The process-wide state of this module. It is built in place on first use
// and never destroyed: detached worker threads may still look texts up while
// the process exits, after static destructors have run.
struct L10nState {
    std::shared_mutex language_lock;
    AppLanguage current_language = AppLanguage::System;

    // Tables are never dropped, so the pointers handed out stay valid for
    // the life of the process and are read without the lock.
    std::mutex cache_lock;
    std::vector<std::pair<std::string, std::unique_ptr<const TranslationTable>>> table_cache;

    TranslationTable english;
};

L10nState& state() {
    alignas(L10nState) static unsigned char storage[sizeof(L10nState)];
    static L10nState* const instance = ::new (storage) L10nState();
    return *instance;
}

// Builds a new text rather than replacing in place: each pass must see the
// whole result of the pass before it.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

void replace_char(std::string& text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
}

// Whole contents of a regular file (symbolic links followed) that is valid
// UTF-8; none when it cannot be read. A file that is there but cannot be
// read as one (a pipe, a device, a huge file) is named once on standard
// error: a language that stays missing is looked for again on every lookup.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto contents = read_state_file(path);
    if (!contents) {
        if (contents.error() != StateFileError::Missing) {
            static std::mutex reported_lock;
            static std::set<std::filesystem::path> reported;
            std::lock_guard lock(reported_lock);
            if (reported.insert(path).second)
                std::fprintf(stderr, "Vindara: the translation file %s %s; it is skipped\n",
                             path.c_str(),
                             std::string(describe_state_file_error(contents.error())).c_str());
        }
        return std::nullopt;
    }
    if (!is_valid_utf8(*contents)) return std::nullopt;
    return std::move(*contents);
}

bool holds_english_shared(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "shared" / "en.strings", error);
}

// A code becomes part of a file name; only plain codes like "sr-Cyrl" may,
// so no caller can reach outside the layer folders.
bool is_plain_language_code(std::string_view code) {
    if (code.empty()) return false;
    for (const char c : code) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_') return false;
    }
    return true;
}

}  // namespace

std::optional<AppLanguage> parse_app_language(std::string_view code) {
    for (const auto& [language, name] : kLanguageCodes) {
        if (name == code) return language;
    }
    return std::nullopt;
}

std::string_view app_language_code(AppLanguage language) {
    for (const auto& [candidate, name] : kLanguageCodes) {
        if (candidate == language) return name;
    }
    return {};
}

void set_app_language(AppLanguage language) {
    L10nState& st = state();
    std::unique_lock lock(st.language_lock);
    st.current_language = language;
}

std::string current_language_code() {
    AppLanguage language;
    {
        L10nState& st = state();
        std::shared_lock lock(st.language_lock);
        language = st.current_language;
    }
    if (language != AppLanguage::System) {
        return std::string(app_language_code(language));
    }
    return detect_system_language();
}

std::string locale_from_environment() {
    std::string locale = "en-US";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = env_utf8(name);
        if (value && !value->empty() && *value != "C" && *value != "POSIX") {
            locale = *value;
            break;
        }
    }
    locale = locale.substr(0, locale.find('.'));
    replace_char(locale, '_', '-');
    return locale;
}

std::string detect_system_language() {
    std::string locale = locale_from_environment();
    // Only ASCII letters change case; other bytes of a UTF-8 locale stay.
    for (char& c : locale) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    locale = locale.substr(0, locale.find('@'));
    replace_char(locale, '_', '-');
    if (locale == "sr-cyrl" || locale.starts_with("sr-cyrl-")) return "sr-Cyrl";
    const std::string language = locale.substr(0, locale.find('-'));
    for (const char* known : {"en", "de", "es", "fr", "bs", "sr", "hr"}) {
        if (language == known) return language;
    }
    return "en";
}

std::filesystem::path locales_dir() {
    if (const auto overridden = env_utf8("VINDARA_LOCALES_DIR")) return *overridden;
    std::vector<std::filesystem::path> candidates;
    if (const auto exe = running_executable(); exe && !exe->parent_path().empty()) {
        candidates.push_back(exe->parent_path() / "locales");
    }
    // An installed agent keeps its tables under its own prefix, whichever
    // that is; for /usr this is the same folder as the next candidate.
    if (const auto share = installed_share_dir()) {
        candidates.push_back(*share / "vindara" / "locales");
    }
    candidates.emplace_back("/usr/share/vindara/locales");
    candidates.emplace_back("/app/share/vindara/locales");
    candidates.emplace_back(VINDARA_BUILD_LOCALES_DIR);
    for (const auto& candidate : candidates) {
        if (holds_english_shared(candidate)) return candidate;
    }
    return candidates.back();
}

TranslationTable parse_strings_file(std::string_view text) {
    constexpr std::string_view kSeparator = "\" = \"";
    TranslationTable table;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = trim_white_space(line);
        if (line.empty() || line.front() != '"') continue;
        const std::string_view rest = line.substr(1);
        const std::size_t separator = rest.find(kSeparator);
        if (separator == std::string_view::npos) continue;
        const std::string_view key = rest.substr(0, separator);
        const std::string_view after = rest.substr(separator + kSeparator.size());
        if (after.size() < 2 || !line.ends_with("\";")) continue;
        std::string value(after.substr(0, after.size() - 2));
        // Each replacement runs over the result of the one before, so "\\n"
        // becomes a backslash and a line feed. Translation files rely on
        // this order; it is not a general C unescape.
        value = replace_all(value, "\\n", "\n");
        value = replace_all(value, "\\t", "\t");
        value = replace_all(value, "\\\"", "\"");
        value = replace_all(value, "\\\\", "\\");
        table.insert_or_assign(std::string(key), std::move(value));
    }
    return table;
}

const TranslationTable* load_language_table(std::string_view code) {
    if (!is_plain_language_code(code)) return nullptr;
    L10nState& st = state();
    std::lock_guard lock(st.cache_lock);
    for (const auto& [cached_code, table] : st.table_cache) {
        if (cached_code == code) return table.get();
    }
    const std::filesystem::path folder = locales_dir();
    const std::string file_name = std::string(code) + ".strings";
    auto table = std::make_unique<TranslationTable>();
    bool any_read = false;
    for (const std::string_view layer : kLocaleLayers) {
        const auto text = read_text_file(folder / layer / file_name);
        if (!text) continue;
        any_read = true;
        for (auto& [key, value] : parse_strings_file(*text)) {
            table->insert_or_assign(key, std::move(value));
        }
    }
    if (!any_read) return nullptr;
    const TranslationTable* result = table.get();
    st.table_cache.emplace_back(std::string(code), std::move(table));
    return result;
}

const TranslationTable& english_table() {
    static std::once_flag built;
    L10nState& st = state();
    std::call_once(built, [&st] {
        for (const auto& layer : embedded_english_strings()) {
            for (auto& [key, value] : parse_strings_file(layer.text)) {
                st.english.insert_or_assign(key, std::move(value));
            }
        }
    });
    return st.english;
}

bool english_table_has_key(std::string_view key) {
    return english_table().contains(key);
}

std::string tr(std::string_view key) {
    const std::string code = current_language_code();
    if (code != "en") {
        const TranslationTable* table = load_language_table(code);
        if (table != nullptr) {
            if (const auto found = table->find(key); found != table->end()) return found->second;
        }
    }
    const TranslationTable& english = english_table();
    if (const auto found = english.find(key); found != english.end()) return found->second;
    return std::string(key);
}

std::string fill_placeholders(std::string text, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        std::size_t at = text.find("%@");
        if (at == std::string::npos) at = text.find("%d");
        if (at == std::string::npos) continue;
        text = std::string(text, 0, at).append(arg).append(text, at + 2);
    }
    return text;
}

std::string tr_with_args(std::string_view key, const std::vector<std::string>& args) {
    return fill_placeholders(tr(key), args);
}

std::string tr_with_every(std::string_view key, std::string_view value) {
    return replace_all(tr(key), "%@", value);
}

}  // namespace vindara
