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

    std::uint64_t current_revision() const { return revision->load(); }
};

// The process-wide handle, opened on first use (once per process).
AppSettings& shared_settings();

// Where the settings file lives for the current environment.
std::filesystem::path default_settings_path();
AppSettings open_default_settings();
AppSettings open_settings_suite(std::string_view suite_name, const std::filesystem::path& path);

std::optional<std::string> settings_get_string(const AppSettings& settings, std::string_view key);
std::int64_t settings_get_int(const AppSettings& settings, std::string_view key,
                              std::int64_t fallback);
// True exactly when the stored value is "1" or "true".
bool settings_get_bool(const AppSettings& settings, std::string_view key, bool fallback);
void settings_set_string(const AppSettings& settings, std::string_view key, std::string_view value);
void settings_put_string(const AppSettings& settings, std::string_view key, std::string_view value);
void settings_remove(const AppSettings& settings, std::string_view key);
void settings_save(const AppSettings& settings);
void settings_add_observer(const AppSettings& settings, std::function<void()> observer);

std::string settings_api_base_url(const AppSettings& settings);
void store_portal_restore_token(const AppSettings& settings, std::optional<std::string_view> token);
void set_save_directory(const AppSettings& settings,
                        const std::optional<std::filesystem::path>& folder);
void set_share_expiration_days(const AppSettings& settings, std::uint32_t days);
void set_annotation_stroke_width(const AppSettings& settings, double width);

// The stroke width the editor and the settings pages use: the stored number
// when it is finite and above 0, else 15.
double settings_annotation_stroke_width(const AppSettings& settings);

// The built-in share service base URL (https, no trailing "/").
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.vindara.app";

}  // namespace vindara
