// Text lookups run on every relabel of the tray, settings and editor, and
// RFC 3339 times are parsed for every share record; these are their costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "utilities/l10n.h"
#include "utilities/timestamps.h"

namespace {

void BM_TrEnglish(benchmark::State& state) {
    vindara::set_app_language(vindara::AppLanguage::English);
    for (auto _ : state) benchmark::DoNotOptimize(vindara::tr("settings.shortcuts.unavailable"));
}
BENCHMARK(BM_TrEnglish);

// With the system language every lookup reads the locale environment again.
void BM_TrSystemLanguage(benchmark::State& state) {
    setenv("LANG", "en_US.UTF-8", 1);
    vindara::set_app_language(vindara::AppLanguage::System);
    for (auto _ : state) benchmark::DoNotOptimize(vindara::tr("settings.shortcuts.unavailable"));
}
BENCHMARK(BM_TrSystemLanguage);

void BM_TrWithArgs(benchmark::State& state) {
    vindara::set_app_language(vindara::AppLanguage::English);
    const std::vector<std::string> args = {"/home/user/Pictures/Vindara/Screenshot.png"};
    for (auto _ : state) benchmark::DoNotOptimize(vindara::tr_with_args("hud.saved", args));
}
BENCHMARK(BM_TrWithArgs);

void BM_ParseEnglishLayers(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& layer : vindara::embedded_english_strings()) {
            benchmark::DoNotOptimize(vindara::parse_strings_file(layer.text));
        }
    }
}
BENCHMARK(BM_ParseEnglishLayers);

void BM_ParseRfc3339(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vindara::parse_rfc3339_utc("2023-11-14T22:13:20Z"));
}
BENCHMARK(BM_ParseRfc3339);

// The C library's way to the same number, as a baseline for the ratio.
void BM_ParseStrptimeTimegmBaseline(benchmark::State& state) {
    for (auto _ : state) {
        struct tm parts {};
        strptime("2023-11-14T22:13:20Z", "%Y-%m-%dT%H:%M:%SZ", &parts);
        benchmark::DoNotOptimize(timegm(&parts));
    }
}
BENCHMARK(BM_ParseStrptimeTimegmBaseline);

void BM_FormatRfc3339(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vindara::format_rfc3339_utc(1700000000));
}
BENCHMARK(BM_FormatRfc3339);

}  // namespace

BENCHMARK_MAIN();
