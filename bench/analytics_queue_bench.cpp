// Recording an event runs on the GTK main thread (captures, the editor, the
// settings switch): its cost with a full queue is the one to watch, and a
// queue file grown past its cap must cost no more than a full one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/app_settings.h"
#include "telemetry/analytics_client.h"

namespace {

struct QueueFolder {
    QueueFolder() {
        char pattern[] = "/tmp/vindara-queue-bench-XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_STATE_HOME", root.c_str(), 1);
        settings = vindara::open_settings_suite("default", root / "settings.json");
        vindara::settings_set_string(settings, "sendAnalytics", "true");
    }
    ~QueueFolder() { std::filesystem::remove_all(root); }

    // `lines` events of the size the agent records.
    void fill(std::size_t lines) const {
        const auto path = vindara::analytics_events_path();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < lines; ++i) {
            if (i) out << '\n';
            out << R"({"name":"capture_completed","ts":"2026-01-02T03:04:05Z","properties":{"mode":"region"}})";
        }
    }

    std::filesystem::path root;
    vindara::AppSettings settings;
};

void BM_TrackEventFullQueue(benchmark::State& state) {
    QueueFolder folder;
    folder.fill(200);
    const auto client = vindara::make_analytics_client(folder.settings);
    for (auto _ : state)
        vindara::track_event(client, "capture_started", vindara::mode_event_properties(vindara::CaptureMode::Region));
}
BENCHMARK(BM_TrackEventFullQueue)->Unit(benchmark::kMillisecond);

// 300 MB of queue: refused by size, never read.
void BM_TrackEventOversizedQueue(benchmark::State& state) {
    QueueFolder folder;
    const auto path = vindara::analytics_events_path();
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, 300u << 20);
    const auto client = vindara::make_analytics_client(folder.settings);
    for (auto _ : state)
        vindara::track_event(client, "capture_started", vindara::mode_event_properties(vindara::CaptureMode::Region));
}
BENCHMARK(BM_TrackEventOversizedQueue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
