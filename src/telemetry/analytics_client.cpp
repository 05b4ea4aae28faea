#include "telemetry/analytics_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "telemetry/crash_reports.h"
#include "telemetry/http_request.h"
#include "telemetry/installation_id.h"
#include "utilities/home_dir.h"
#include "utilities/state_file.h"
#include "utilities/timestamps.h"

namespace vindara {
namespace {

// Every read and rewrite of the pending file holds this.
std::mutex& pending_events_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Held for a whole flush, request included (the pending-events lock is not).
std::mutex& flush_mutex() {
    static std::mutex mutex;
    return mutex;
}

// None when the file is there but must not be used (not regular, too large,
// unreadable); said once per file and process. Called under the
// pending-events lock.
std::optional<std::vector<PendingEvent>> read_queue(const std::filesystem::path& path) {
    auto text = read_state_file(path, kPendingEventsFileLimit, StateFileLinks::Replace);
    if (!text) {
        if (text.error() == StateFileError::Missing) return std::vector<PendingEvent>{};
        // A link that leads to no usable queue is replaced by the next
        // write, which never touches what it pointed at; anything else at
        // the name is left alone.
        std::error_code link_error;
        const bool linked = std::filesystem::is_symlink(path, link_error);
        if (first_report_of(path, text.error())) {
            const auto why = describe_state_file_error(text.error(), kPendingEventsFileLimit);
            std::fprintf(stderr, "Vindara: the pending events file %s %s; %s\n", path.c_str(),
                         why.c_str(),
                         linked ? "the link is replaced by a new queue" : "no events are recorded");
        }
        if (linked) return std::vector<PendingEvent>{};
        return std::nullopt;
    }
    std::vector<PendingEvent> events;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
        if (auto event = parse_pending_event(line)) events.push_back(std::move(*event));
    }
    return events;
}

void write_queue(const std::filesystem::path& path, const std::vector<PendingEvent>& events) {
    std::string text;
    for (const PendingEvent& event : events) {
        if (!text.empty()) text += '\n';
        text += serialize_pending_event(event);
    }
    // The queue says what the user did and when: readable by the user only.
    (void)replace_file_atomically(path, text, 0600, StateFileLinks::Replace);
}

std::string now_rfc3339() {
    return format_rfc3339_utc(static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace

std::filesystem::path agent_state_dir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] != '\0') return std::filesystem::path(state) / "vindara";
    return user_home_dir() / ".local" / "state" / "vindara";
}

std::filesystem::path analytics_events_path() {
    return agent_state_dir() / "analytics.json";
}

AnalyticsClient make_analytics_client() {
    return make_analytics_client(shared_settings());
}

AnalyticsClient make_analytics_client(const AppSettings& settings) {
    AnalyticsClient client;
    client.api_base_url = settings_api_base_url(settings);
    client.events_path = analytics_events_path();
    client.settings = settings;
    return client;
}

bool analytics_consent(const AnalyticsClient& client) {
    if (client.consent_override) return *client.consent_override;
    return settings_get_bool(client.settings, "sendAnalytics", false);
}

void store_consent_override(AnalyticsClient& client, bool on) {
    client.consent_override = on;
}

void set_analytics_consent(AnalyticsClient& client, bool on) {
    store_consent_override(client, on);
    if (on) {
        track_event(client, "consent_changed", {{"enabled", "true"}});
        return;
    }
    std::lock_guard lock(pending_events_mutex());
    // Nothing queued, nothing to empty: no file appears without consent. Only
    // a regular file, or a link to one, can hold events; a pipe or a device
    // at the name is left alone rather than replaced.
    std::error_code error;
    if (!std::filesystem::is_regular_file(client.events_path, error)) return;
    // Another agent's change in progress is let finish first, or it would
    // bring back what was emptied.
    const auto shared = lock_state_file(client.events_path, kPendingEventsLockWait);
    if (!shared) return;
    // Also a queue too large to read is emptied; a link gives way to the
    // empty file and what it pointed at is left as it was.
    (void)replace_file_atomically(client.events_path, "", 0600, StateFileLinks::Replace);
}

void apply_analytics_switch(bool on) {
    AnalyticsClient client = make_analytics_client();
    set_analytics_consent(client, on);
    CrashReporter& reporter = crash_reporter();
    reporter.enabled.store(on);
    if (!on) (void)delete_crash_reports(reporter);
}

void track_event(const AnalyticsClient& client, std::string_view name,
                 const EventProperties& properties) {
    if (!analytics_consent(client)) return;
    PendingEvent event{std::string(name), now_rfc3339(), properties};
    if (serialize_pending_event(event).size() > kMaxPendingEventLineBytes) return;

    std::lock_guard lock(pending_events_mutex());
    const auto shared = lock_state_file(client.events_path, kPendingEventsLockWait);
    if (!shared) return;
    auto events = read_queue(client.events_path);
    if (!events) return;
    events->push_back(std::move(event));
    if (events->size() > kMaxPendingEvents)
        events->erase(events->begin(),
                      events->end() - static_cast<std::ptrdiff_t>(kMaxPendingEvents));
    write_queue(client.events_path, *events);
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

std::vector<PendingEvent> load_pending_events(const AnalyticsClient& client) {
    std::lock_guard lock(pending_events_mutex());
    return read_queue(client.events_path).value_or(std::vector<PendingEvent>{});
}

void save_pending_events(const AnalyticsClient& client, const std::vector<PendingEvent>& events) {
    std::lock_guard lock(pending_events_mutex());
    write_queue(client.events_path, events);
}

std::size_t flush_analytics(const AnalyticsClient& client) {
    if (!analytics_consent(client)) return 0;
    std::unique_lock flushing(flush_mutex(), std::try_to_lock);
    if (!flushing.owns_lock()) return 0;

    std::vector<PendingEvent> batch;
    {
        std::lock_guard lock(pending_events_mutex());
        auto events = read_queue(client.events_path);
        if (!events || events->empty()) return 0;
        const std::size_t size = std::min(events->size(), kEventsBatchSize);
        batch.assign(std::make_move_iterator(events->begin()),
                     std::make_move_iterator(events->begin() + static_cast<std::ptrdiff_t>(size)));
    }
    if (client.api_base_url.empty()) return 0;

    HttpRequest request;
    request.method = "POST";
    request.url = client.api_base_url + "/api/v1/events";
    request.headers = {{"content-type", "application/json"}, {"X-Platform", "linux"}};
    request.body = build_events_body(installation_id_from_settings(client.settings), batch);
    const HttpResult result = send_http_request(request, client.request_timeout);
    const auto* response = std::get_if<HttpResponse>(&result);
    if (response == nullptr || response->status < 200 || response->status > 299) return 0;

    std::lock_guard lock(pending_events_mutex());
    // Without the file's lock the sent events stay queued and go again with
    // the next flush: sent twice rather than lost.
    const auto shared = lock_state_file(client.events_path, kPendingEventsLockWait);
    if (!shared) return batch.size();
    auto events = read_queue(client.events_path);
    if (!events) return batch.size();
    bool changed = false;
    // One stored match per sent event: an equal event recorded in the same
    // second but not sent stays queued.
    for (const PendingEvent& sent : batch) {
        auto match = std::find(events->begin(), events->end(), sent);
        if (match == events->end()) continue;
        events->erase(match);
        changed = true;
    }
    if (changed) write_queue(client.events_path, *events);
    return batch.size();
}

void analytics_flush_thread() {
    (void)flush_analytics(make_analytics_client());
}

}  // namespace vindara
