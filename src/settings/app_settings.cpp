/*
 * Keeps settings in named, process-wide tables shared by every handle opened on the same suite
 * name, and mirrors a table whole to a JSON file. Opening a suite loads the file over the
 * registered defaults and records whether the file must be set aside or left alone. Getters read
 * under a shared lock, and put and remove change memory only. settings_save raises the revision,
 * writes a snapshot while holding a process-wide turn lock, then calls the observers outside any
 * lock.
 */
#include "settings/app_settings.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settings/settings_file.h"
#include "utilities/capture_hud.h"
#include "utilities/glib_ptr.h"
#include "utilities/home_dir.h"
#include "utilities/l10n.h"
#include "utilities/state_file.h"
#include "utilities/text.h"

namespace vindara {

// One table per suite name; the registry keeps it alive, so later opens of the same name see the
// same values.
struct SettingsSuite {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::string> table;
};

struct AppSettings::Observers {
    std::shared_mutex lock;
    std::vector<std::function<void()>> list;
};

namespace {

// Filled in only for keys still missing after the file is loaded, so stored values win; the values
// are text like everything else in the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kRegisteredDefaults = {{
    {"captureKeyCode", "57"},
    {"captureModifiers", "5"},
    {"captureWindowKeyCode", "119"},
    {"captureWindowModifiers", "5"},
    {"captureScreenKeyCode", "115"},
    {"captureScreenModifiers", "5"},
    {"saveFormat", "png"},
    {"uploadFormat", "png"},
    {"includeCursor", "false"},
    {"sendAnalytics", "false"},
    {"showTrayIcon", "true"},
    {"includeWindowShadow", "false"},
}};

struct SuiteRegistry {
    std::shared_mutex lock;
    std::map<std::string, std::shared_ptr<SettingsSuite>, std::less<>> suites;
};

SuiteRegistry& suite_registry() {
    // A function-local static is built on the first call, with thread-safe initialisation, and so
    // avoids any ordering problem between globals.
    static SuiteRegistry registry;
    return registry;
}

// Every save in the process takes this lock from snapshot to rename: a later
// snapshot must never be overtaken by an earlier one.
std::mutex& save_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::filesystem::path default_settings_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base =
        config && config[0] != '\0' ? std::filesystem::path(config) : user_home_dir() / ".config";
    return base / "vindara" / "settings.json";
}

AppSettings open_default_settings() {
    return open_settings_suite("default", default_settings_path());
}

AppSettings& shared_settings() {
    static AppSettings settings = open_default_settings();
    return settings;
}

AppSettings open_settings_suite(std::string_view suite_name, const std::filesystem::path& path) {
    std::shared_ptr<SettingsSuite> suite;
    {
        auto& registry = suite_registry();
        // An exclusive lock, since the lookup may insert; two threads opening the same new name
        // get one suite.
        std::unique_lock lock(registry.lock);
        auto found = registry.suites.find(suite_name);
        if (found == registry.suites.end())
            found =
                registry.suites.emplace(std::string(suite_name), std::make_shared<SettingsSuite>())
                    .first;
        suite = found->second;
    }
    // Observers, revision and path are new for each open, so two handles on one suite share values
    // but not observers or revision.
    AppSettings settings{std::string(suite_name), suite, std::make_shared<AppSettings::Observers>(),
                         std::make_shared<std::atomic<std::uint64_t>>(0),
                         std::make_shared<const std::filesystem::path>(path)};

    std::optional<SettingsTable> from_file;
    if (auto bytes = read_state_file(path)) {
        // A parse failure leaves from_file empty, so the defaults alone fill the table.
        from_file = parse_settings_file(*bytes);
        // An empty file holds no settings to lose.
        if (!from_file && bytes->find_first_not_of(" \t\r\n") != std::string::npos) {
            // Only the flag is set here; the move happens in write_settings_file, so a run that
            // never saves leaves the file untouched.
            settings.set_aside_before_save->store(true);
            std::fprintf(stderr,
                         "Vindara: the settings file %s is not a settings file; using the "
                         "defaults, and it is moved to %s.broken before settings are saved\n",
                         path.c_str(), path.c_str());
        }
    } else if (bytes.error() != StateFileError::Missing) {
        // A named pipe, a link to a device, a huge file: whatever it is, it
        // is not ours to read further or to replace.
        settings.leave_file_alone = true;
        // Reached only for errors other than Missing; a missing file is the first-run case and
        // passes silently to the defaults.
        std::fprintf(stderr,
                     "Vindara: the settings file %s %s; using the defaults and leaving it "
                     "as it is\n",
                     path.c_str(), std::string(describe_state_file_error(bytes.error())).c_str());
    }
    // The file's values overwrite what the shared table already holds, so a second open of a live
    // suite reloads from disk over unsaved puts; defaults then fill only gaps.
    std::unique_lock lock(suite->lock);
    if (from_file)
        for (auto& [key, value] : *from_file) suite->table.insert_or_assign(key, std::move(value));
    for (const auto& [key, value] : kRegisteredDefaults)
        suite->table.try_emplace(std::string(key), std::string(value));
    return settings;
}

std::optional<std::string> settings_get_string(const AppSettings& settings, std::string_view key) {
    std::shared_lock lock(settings.suite->lock);
    auto found = settings.suite->table.find(std::string(key));
    if (found == settings.suite->table.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> parse_settings_int(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // A bare sign or empty text fails here: "+" and "-" both leave no digits.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a "-" but not a "+".
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    // Values out of range make from_chars report an error: "9223372036854775808" gives nullopt,
    // while "-9223372036854775808" parses.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::int64_t settings_get_int(const AppSettings& settings, std::string_view key,
                              std::int64_t fallback) {
    auto text = settings_get_string(settings, key);
    if (!text) return fallback;
    // A stored value that is not an integer gives the fallback, the same as a missing key.
    return parse_settings_int(*text).value_or(fallback);
}

bool settings_get_bool(const AppSettings& settings, std::string_view key, bool fallback) {
    auto text = settings_get_string(settings, key);
    if (!text) return fallback;
    return *text == "1" || *text == "true";
}

void settings_put_string(const AppSettings& settings, std::string_view key,
                         std::string_view value) {
    std::unique_lock lock(settings.suite->lock);
    // Changes memory only; nothing is written or announced until settings_save.
    settings.suite->table.insert_or_assign(std::string(key), std::string(value));
}

void settings_set_string(const AppSettings& settings, std::string_view key,
                         std::string_view value) {
    settings_put_string(settings, key, value);
    settings_save(settings);
}

void settings_remove(const AppSettings& settings, std::string_view key) {
    std::unique_lock lock(settings.suite->lock);
    settings.suite->table.erase(std::string(key));
}

void write_settings_file(const AppSettings& settings) {
    if (settings.leave_file_alone) return;
    std::lock_guard turn(save_lock());
    SettingsTable snapshot;
    {
        std::shared_lock lock(settings.suite->lock);
        // Copying under a shared lock frees the table for readers and writers while the file is
        // formatted and written.
        snapshot.insert(settings.suite->table.begin(), settings.suite->table.end());
    }
    if (settings.set_aside_before_save->load()) {
        // The user's unreadable file is kept under another name, never
        // written over; when that cannot be done nothing is saved.
        if (!move_state_file_aside(*settings.path)) {
            if (first_report_of(*settings.path, StateFileError::Unreadable))
                std::fprintf(stderr,
                             "Vindara: the settings file %s could not be moved aside; settings "
                             "are not saved\n",
                             settings.path->c_str());
            return;
        }
        // Cleared only after a successful move, so a failed move is tried again on the next save.
        settings.set_aside_before_save->store(false);
    }
    // Restore tokens and the installation id live here: the file is private.
    // A settings file linked from elsewhere (a dotfile manager's folder)
    // stays a link; the file it points at gets the new content.
    const StateFileWrite written =
        replace_file_atomically(*settings.path, format_settings_file(snapshot), 0600);
    const SaveReport report = report_save_outcome(
        *settings.save_reports,
        written ? std::nullopt : std::optional<std::string>(written.error().message));
    if (report.line)
        std::fprintf(stderr,
                     "Vindara: the settings could not be saved to %s: %s; changes last only until "
                     "the agent quits\n",
                     escape_for_diagnostics(settings.path->string()).c_str(),
                     escape_for_diagnostics(written.error().message).c_str());
    if (report.notice) show_hud_text(tr("hud.settingsNotSaved"));
}

void settings_save(const AppSettings& settings) {
    // The revision rises before the write, so a watcher of the counter may see it change before
    // the file holds the new values.
    settings.revision->fetch_add(1);
    write_settings_file(settings);
    // Observers are copied under the lock and called after it is released, so an observer may add
    // another observer without deadlocking.
    std::vector<std::function<void()>> observers;
    {
        std::shared_lock lock(settings.observers->lock);
        observers = settings.observers->list;
    }
    // Observers run on the saving thread, after the write, even when the write failed.
    for (const auto& observer : observers) observer();
}

void settings_add_observer(const AppSettings& settings, std::function<void()> observer) {
    std::unique_lock lock(settings.observers->lock);
    settings.observers->list.push_back(std::move(observer));
}

std::string settings_api_base_url(const AppSettings& settings) {
    std::string stored = settings_get_string(settings, "apiBaseURL").value_or("");
    std::string_view url = trim_unicode_space(stored);
    // Only an http or https scheme is accepted; the number is the prefix's length, used below to
    // detect an empty host.
    std::size_t scheme = url.starts_with("http://") ? 7 : url.starts_with("https://") ? 8 : 0;
    // Anything else, including an empty or missing value, falls back to the built-in URL.
    if (scheme == 0) return std::string(kDefaultApiBaseUrl);
    while (url.ends_with('/')) url.remove_suffix(1);
    // "https:///" would otherwise leave the bare "https:", which no request can use.
    if (url.size() <= scheme) return std::string(kDefaultApiBaseUrl);
    return std::string(url);
}

void store_portal_restore_token(const AppSettings& settings,
                                std::optional<std::string_view> token) {
    std::string stored = settings_get_string(settings, "portalRestoreToken").value_or("");
    // An empty token counts as none, so it clears the stored one rather than storing an empty
    // value.
    bool have_token = token && !token->empty();
    if (have_token) {
        // Writes and saves only when the token changed, so an unchanged grant causes no file write
        // and no observer call.
        if (*token != stored) settings_set_string(settings, "portalRestoreToken", *token);
    } else if (!stored.empty()) {
        // settings_remove does not save, hence the explicit save after it.
        settings_remove(settings, "portalRestoreToken");
        settings_save(settings);
    }
}

void set_save_directory(const AppSettings& settings,
                        const std::optional<std::filesystem::path>& folder) {
    if (folder) {
        const std::string& bytes = folder->native();
        // A path's raw bytes need not be UTF-8; g_utf8_make_valid replaces bad sequences so the
        // stored text is valid, though such a folder then no longer round-trips exactly.
        auto valid =
            GCharPtr::adopt(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
        settings_put_string(settings, "saveDirectoryPath", valid.text());
    } else {
        settings_remove(settings, "saveDirectoryPath");
    }
    settings_save(settings);
}

void set_share_expiration_days(const AppSettings& settings, std::uint32_t days) {
    settings_set_string(settings, "shareExpirationDays", std::to_string(days));
}

std::string format_stroke_width(double width) {
    // Fixed notation without a precision gives the shortest round-trip digits.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, width, std::chars_format::fixed);
    // A failed conversion stores "0", which the reader rejects and replaces with the default
    // width.
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

void set_annotation_stroke_width(const AppSettings& settings, double width) {
    settings_set_string(settings, "annotationStrokeWidth", format_stroke_width(width));
}

double settings_annotation_stroke_width(const AppSettings& settings) {
    auto text = settings_get_string(settings, "annotationStrokeWidth");
    if (!text || text->empty()) return kDefaultAnnotationStrokeWidth;
    std::string_view number = *text;
    // A leading "+" is dropped because from_chars rejects it; a "-" is kept and then fails the
    // range test.
    if (number.front() == '+') number.remove_prefix(1);
    double width = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), width);
    if (ec != std::errc() || end != number.data() + number.size())
        return kDefaultAnnotationStrokeWidth;
    // The comparison is false for NaN as well.
    if (!(width > 0 && width <= kMaxAnnotationStrokeWidth)) return kDefaultAnnotationStrokeWidth;
    return width;
}

}  // namespace vindara
