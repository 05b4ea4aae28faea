#include "telemetry/analytics_client.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "settings/app_settings.h"
#include "utilities/timestamps.h"

namespace vindara {
namespace {

constexpr std::size_t kMaxPendingEvents = 200;

// Every read and rewrite of the pending file holds this.
std::mutex& pending_events_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string nonempty_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::filesystem::path analytics_events_path() {
    std::string state = nonempty_env("XDG_STATE_HOME");
    if (!state.empty()) return std::filesystem::path(state) / "vindara" / "analytics.json";
    return std::filesystem::path(nonempty_env("HOME")) / ".local" / "state" / "vindara" /
           "analytics.json";
}

AnalyticsClient make_analytics_client() {
    return AnalyticsClient{settings_api_base_url(shared_settings()), analytics_events_path(),
                           std::nullopt};
}

bool analytics_consent(const AnalyticsClient& client) {
    if (client.consent_override) return *client.consent_override;
    return settings_get_bool(shared_settings(), "sendAnalytics", false);
}

std::string format_pending_event_line(std::string_view name, std::string_view ts,
                                      const EventProperties& properties) {
    std::string line = "{\"name\":\"" + escape_value(name) + "\",\"ts\":\"" + escape_value(ts) +
                       "\",\"properties\":{";
    bool first = true;
    for (const auto& [key, value] : properties) {
        if (!first) line += ',';
        first = false;
        line += "\"" + key + "\":\"" + escape_value(value) + "\"";
    }
    line += "}}";
    return line;
}

void track_event(const AnalyticsClient& client, std::string_view name,
                 const EventProperties& properties) {
    if (!analytics_consent(client)) return;
    std::string line = format_pending_event_line(
        name, format_rfc3339_utc(static_cast<std::int64_t>(std::time(nullptr))), properties);

    std::lock_guard lock(pending_events_mutex());
    std::vector<std::string> lines;
    {
        std::ifstream in(client.events_path);
        std::string existing;
        while (std::getline(in, existing))
            if (!existing.empty()) lines.push_back(existing);
    }
    lines.push_back(std::move(line));
    if (lines.size() > kMaxPendingEvents)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxPendingEvents));
    std::error_code ignored;
    std::filesystem::create_directories(client.events_path.parent_path(), ignored);
    std::ofstream out(client.events_path, std::ios::trunc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out << '\n';
        out << lines[i];
    }
}

EventProperties mode_event_properties(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::Region:
            return {{"mode", "region"}};
        case CaptureMode::Window:
            return {{"mode", "window"}};
        case CaptureMode::Screen:
            return {{"mode", "screen"}};
        case CaptureMode::Display:
            return {{"mode", "display"}};
    }
    return {};
}

void crash_upload_thread() {}
void analytics_flush_thread() {}

CrashReporter& crash_reporter() {
    static CrashReporter reporter;
    return reporter;
}

void set_crash_reporting_enabled(bool enabled) {
    std::lock_guard lock(crash_reporter().mutex);
    crash_reporter().enabled = enabled;
}

void report_panic(std::string_view) {}

}  // namespace vindara
