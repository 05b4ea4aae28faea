#pragma once
// Every text shown to the user is looked up by a dotted key ("menu.quit",
// "error.encode") in the current language's table, then in the English table
// built into the program, and shows as the key itself when neither holds it.
// Translation files use the .strings syntax ("key" = "value";) in three
// layers, shared, macos-linux and linux, later layers overriding earlier ones.
// Everything here may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vindara {

// The user's choice of interface language, stored in one byte.
enum class AppLanguage : std::uint8_t {
    System = 0,
    English = 1,
    German = 2,
    Spanish = 3,
    French = 4,
    Bosnian = 5,
    Serbian = 6,
    SerbianCyrillic = 7,
    Croatian = 8,
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// One language's texts by key; looked up with std::string_view keys as well.
using TranslationTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The layer folders inside the translation folder, in merge order.
inline constexpr std::string_view kLocaleLayers[] = {"shared", "macos-linux", "linux"};

// "system", "en", "de", "es", "fr", "bs", "sr", "sr-Cyrl", "hr" (exact case);
// none for any other text.
std::optional<AppLanguage> parse_app_language(std::string_view code);

// The code parse_app_language reads back.
std::string_view app_language_code(AppLanguage language);

// Makes the language the one tr uses from now on.
void set_app_language(AppLanguage language);

// The code in use: the chosen language's, or the system language's when the
// choice is System (as it is before any choice).
std::string current_language_code();

// The locale named by LC_ALL, LC_MESSAGES or LANG (the first that is set, not
// empty and neither "C" nor "POSIX"), cut at its first "." with "_" turned
// into "-"; "en-US" when none qualifies.
std::string locale_from_environment();

// One of "en", "de", "es", "fr", "bs", "sr", "sr-Cyrl", "hr" for the locale of
// the environment; "en" for any other language.
std::string detect_system_language();

// The translation folder: VINDARA_LOCALES_DIR when set, else the first of the
// usual places whose shared layer holds en.strings, else the last of them.
// The places: "locales" beside the executable, share/vindara/locales of the
// prefix the executable is installed under, /usr/share/vindara/locales,
// /app/share/vindara/locales, then the source tree's locales folder.
std::filesystem::path locales_dir();

// Parses .strings text. Lines of any other shape are skipped silently; a key
// seen again replaces the earlier value.
TranslationTable parse_strings_file(std::string_view text);

// The merged table of a language code read from the translation folder, kept
// for the rest of the process once loaded. Null when no layer file of that
// code could be read (the next call looks on disk again).
const TranslationTable* load_language_table(std::string_view code);

// The built-in English layer texts, in merge order.
struct EmbeddedStrings {
    std::string_view layer;
    std::string_view text;
};
std::span<const EmbeddedStrings> embedded_english_strings();

// The English table built into the program (merged layers), built once.
const TranslationTable& english_table();

// Whether the built-in English table holds the key; no fall-back to the key.
bool english_table_has_key(std::string_view key);

// The localised text of a key.
std::string tr(std::string_view key);

// tr(key) with each argument in turn put in place of the first remaining
// "%@", or when none is left the first remaining "%d"; arguments without a
// placeholder left are ignored.
std::string tr_with_args(std::string_view key, const std::vector<std::string>& args);

// The placeholder rule of tr_with_args applied to a text.
std::string fill_placeholders(std::string text, const std::vector<std::string>& args);

// tr(key) with every "%@" replaced by `value`, for texts of one value that a
// translation may name more than once. The value's own text is not searched.
std::string tr_with_every(std::string_view key, std::string_view value);

}  // namespace vindara
