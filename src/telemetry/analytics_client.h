#pragma once
// Usage events, recorded only with the user's consent into the pending events
// file. Uploading the queue comes with the share service work; until then the
// flush threads leave the queue as it is.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utilities/agent_codes.h"

namespace vindara {

using EventProperties = std::map<std::string, std::string>;

struct AnalyticsClient {
    std::string api_base_url;
    std::filesystem::path events_path;
    std::optional<bool> consent_override;
};

std::filesystem::path analytics_events_path();
// A client for one use, made from the settings' base URL and the events path.
AnalyticsClient make_analytics_client();
bool analytics_consent(const AnalyticsClient& client);
void track_event(const AnalyticsClient& client, std::string_view name,
                 const EventProperties& properties = {});
// The "mode" property: "region", "window", "screen" or "display".
EventProperties mode_event_properties(CaptureMode mode);

// One line of the pending events file.
std::string format_pending_event_line(std::string_view name, std::string_view ts,
                                      const EventProperties& properties);

// Worker bodies started by the agent.
void crash_upload_thread();
void analytics_flush_thread();

// The process-wide crash-report configuration.
struct CrashReporter {
    std::mutex mutex;
    bool enabled = false;
};
CrashReporter& crash_reporter();
void set_crash_reporting_enabled(bool enabled);
// The panic hook's handler: a crash report when reporting is enabled. It does
// not end the process itself.
void report_panic(std::string_view message);

}  // namespace vindara
