// How long the main thread is held when the X11 shortcut grab stops, and how
// long a rebuild takes until the new keys are live (the old grab told to stop,
// the new thread waiting for it, then grabbing), with the three default
// bindings on a private Xvfb. Goal: a stop within about 50 ms (the stop wakes
// the grab thread at once; the ungrab and the join remain).
#include <benchmark/benchmark.h>

#include <glib.h>

#include <chrono>
#include <optional>

#include "bench_xvfb.h"
#include "hotkey/hotkey_service.h"
#include "hotkey/x11_key_grab.h"

namespace {

using Clock = std::chrono::steady_clock;

vindara::HotkeyService default_service() {
    vindara::HotkeyService service = vindara::make_hotkey_service(vindara::ShortcutBackend::X11);
    (void)vindara::set_shortcut_binding(service, vindara::ShortcutSlot::Region, 57, 5);
    (void)vindara::set_shortcut_binding(service, vindara::ShortcutSlot::Window, 119, 5);
    (void)vindara::set_shortcut_binding(service, vindara::ShortcutSlot::Screen, 115, 5);
    return service;
}

// Starts (or restarts) the grab and runs the main loop until the X server's
// answer is back; says why and returns false when it cannot.
bool start_or_skip(benchmark::State& state, const vindara::bench::BenchXvfb& xvfb,
                   vindara::HotkeyService& service) {
    if (!xvfb.up()) {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    std::optional<bool> started;
    vindara::start_shortcut_backend(service, [&started](bool live) { started = live; });
    while (!started) g_main_context_iteration(nullptr, true);
    if (!*started) {
        state.SkipWithError("the grab did not start");
        return false;
    }
    return true;
}

void BM_StopX11Grab(benchmark::State& state) {
    vindara::bench::BenchXvfb xvfb(640, 480);
    vindara::HotkeyService service = default_service();
    for (auto _ : state) {
        if (!start_or_skip(state, xvfb, service)) return;
        auto asked = Clock::now();
        vindara::stop_x11_grab(service.x11);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    }
}
BENCHMARK(BM_StopX11Grab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Each rebuild stops the running grab before it grabs anew; timed until the
// new keys are live.
void BM_RebuildX11Grab(benchmark::State& state) {
    vindara::bench::BenchXvfb xvfb(640, 480);
    vindara::HotkeyService service = default_service();
    if (!start_or_skip(state, xvfb, service)) return;
    for (auto _ : state)
        if (!start_or_skip(state, xvfb, service)) return;
}
BENCHMARK(BM_RebuildX11Grab)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
