#pragma once
// The settings store: one table of text keys to text values, mirrored whole to
// the settings file. Every save raises a revision counter that the poll tick
// watches. All functions may be called from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/save_reports.h"

namespace vindara {

struct SettingsSuite;

// A cheap, copyable handle; every copy reaches the same table, observers,
// revision counter and path.
struct AppSettings {
    std::string suite_name;
    std::shared_ptr<SettingsSuite> suite;
    struct Observers;
    std::shared_ptr<Observers> observers;
    std::shared_ptr<std::atomic<std::uint64_t>> revision;
    std::shared_ptr<const std::filesystem::path> path;
    // Set when the file was there but could not be read (not a regular file,
    // too large, unreadable): it is the user's, and no save replaces it.
    bool leave_file_alone = false;
    // Set when the file was read but is not a settings file (a bad byte, a
    // stray comma): the defaults are used, and the file is moved aside to
    // settings.json.broken before the first save writes over its name.
    std::shared_ptr<std::atomic<bool>> set_aside_before_save =
        std::make_shared<std::atomic<bool>>(false);
    // Which failed saves were told; touched by the saves, which take turns.
    std::shared_ptr<SaveReports> save_reports = std::make_shared<SaveReports>();

    std::uint64_t current_revision() const { return revision->load(); }
};

// The process-wide handle, opened on first use (once per process).
AppSettings& shared_settings();

// Where the settings file lives for the current environment:
// XDG_CONFIG_HOME (when set and not empty), else the home folder's .config,
// then vindara/settings.json.
std::filesystem::path default_settings_path();
AppSettings open_default_settings();
AppSettings open_settings_suite(std::string_view suite_name, const std::filesystem::path& path);

std::optional<std::string> settings_get_string(const AppSettings& settings, std::string_view key);
std::int64_t settings_get_int(const AppSettings& settings, std::string_view key,
                              std::int64_t fallback);
// True exactly when the stored value is "1" or "true"; the fallback when absent.
bool settings_get_bool(const AppSettings& settings, std::string_view key, bool fallback);
void settings_set_string(const AppSettings& settings, std::string_view key, std::string_view value);
void settings_put_string(const AppSettings& settings, std::string_view key, std::string_view value);
void settings_remove(const AppSettings& settings, std::string_view key);
// Raises the revision, writes the file, then calls the observers.
void settings_save(const AppSettings& settings);
// Writes the table whole to the settings file through a sibling
// "settings.json.tmp" renamed over it. A failure leaves the table unchanged,
// so the change holds for this run; it is named on standard error with its
// cause and shown as a notice, once until a save succeeds again. Saves from
// several threads take turns, so a file never mixes two snapshots.
void write_settings_file(const AppSettings& settings);
void settings_add_observer(const AppSettings& settings, std::function<void()> observer);

std::string settings_api_base_url(const AppSettings& settings);
void store_portal_restore_token(const AppSettings& settings, std::optional<std::string_view> token);
void set_save_directory(const AppSettings& settings,
                        const std::optional<std::filesystem::path>& folder);
void set_share_expiration_days(const AppSettings& settings, std::uint32_t days);
void set_annotation_stroke_width(const AppSettings& settings, double width);

// The stroke width the editor and the settings pages use: the stored number
// when it is above 0 and at most kMaxAnnotationStrokeWidth, else 15. The upper
// bound keeps "inf", "1e308" and the like out of the geometry, where a width
// is scaled and squared.
double settings_annotation_stroke_width(const AppSettings& settings);
inline constexpr double kDefaultAnnotationStrokeWidth = 15.0;
inline constexpr double kMaxAnnotationStrokeWidth = 1000.0;

// The text a stroke width is stored as: shortest digits, no exponent, no
// fraction for whole values ("15", "2.5").
std::string format_stroke_width(double width);
// Parses a stored integer: one optional "+" or "-", then ASCII digits only,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_settings_int(std::string_view text);

// The built-in share service base URL (https, no trailing "/").
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.vindara.app";

}  // namespace vindara
