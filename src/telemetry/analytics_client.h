#pragma once
// Usage events, recorded only with the user's consent into the pending events
// file (analytics.json in the agent's state folder, one event per line, oldest
// first, at most 200) and uploaded in batches of at most 50 by worker threads.
//
// Every read and rewrite of the file holds one process-wide lock, every
// change (read, change, rewrite) also the file's lock shared with other
// processes (two agents on one home lose none of each other's events), and every
// rewrite replaces the file whole through a temporary sibling, so a crash
// mid-write leaves the old queue or the new one, never a cut one. The new
// file takes the name, also where a link stood: the file a link pointed at
// is read (when it is a regular file within kPendingEventsFileLimit) but
// never written. A file at the name that is not regular or larger than the
// limit is left alone: the agent says so once on standard error and records
// nothing into it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "telemetry/pending_event.h"

#include "utilities/agent_codes.h"

namespace vindara {

inline constexpr std::size_t kMaxPendingEvents = 200;
inline constexpr std::size_t kEventsBatchSize = 50;
// 200 lines of the longest accepted line, with room to spare.
inline constexpr std::uint64_t kPendingEventsFileLimit = 1u << 20;
inline constexpr std::chrono::milliseconds kTelemetryRequestTimeout{15000};
// How long a change of the queue waits for another agent on the same home to
// finish its own; the change is dropped after that. Events are recorded on
// the GTK main thread too, so this stays short.
inline constexpr std::chrono::milliseconds kPendingEventsLockWait{1000};

// The agent's state folder: $XDG_STATE_HOME/vindara, else
// <home>/.local/state/vindara.
std::filesystem::path agent_state_dir();
std::filesystem::path analytics_events_path();

// Made afresh for one use or a few, then dropped.
struct AnalyticsClient {
    std::string api_base_url;  // without trailing "/"; empty sends nothing
    std::filesystem::path events_path;
    std::optional<bool> consent_override;
    // Where consent and the installation id are read.
    AppSettings settings;
    std::chrono::milliseconds request_timeout = kTelemetryRequestTimeout;
};

// A client over the process's settings store.
AnalyticsClient make_analytics_client();
AnalyticsClient make_analytics_client(const AppSettings& settings);

// The override when set, else whether "sendAnalytics" is "1" or "true".
bool analytics_consent(const AnalyticsClient& client);
void store_consent_override(AnalyticsClient& client, bool on);

// Called after "sendAnalytics" was stored. On: records "consent_changed" with
// "enabled" = "true". Off: empties the pending file (records nothing).
void set_analytics_consent(AnalyticsClient& client, bool on);

// What the analytics switch of the settings does after storing
// "sendAnalytics": the consent above for a fresh client, then the crash
// reporter follows the switch, and turning it off deletes stored reports.
void apply_analytics_switch(bool on);

// Callable from any thread; failures are silent. Without consent nothing is
// read, created or written.
void track_event(const AnalyticsClient& client, std::string_view name,
                 const EventProperties& properties = {});

// The "mode" property: "region", "window", "screen" or "display".
EventProperties mode_event_properties(CaptureMode mode);

// The queued events, oldest first. A missing or unusable file gives none;
// lines that do not read as events are left out (and so vanish at the next
// rewrite).
std::vector<PendingEvent> load_pending_events(const AnalyticsClient& client);
// Replaces the pending file with exactly these events.
void save_pending_events(const AnalyticsClient& client, const std::vector<PendingEvent>& events);

// Uploads at most one batch of the oldest events; returns how many the service
// accepted (0 when nothing was sent or it was refused). Accepted events leave
// the queue one stored match each; events recorded meanwhile stay. A flush
// that finds another one running in the process returns 0 at once, so one
// batch is never in flight twice.
std::size_t flush_analytics(const AnalyticsClient& client);

// The body of the worker the 30-second timer starts.
void analytics_flush_thread();

}  // namespace vindara
