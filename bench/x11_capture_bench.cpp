// A full-screen capture on a 4K X11 desktop, from the request to the PNG file
// on disk, against `scrot -o file.png` on the same private Xvfb. Goal: at most
// 0.3 of scrot's wall time, with a file no larger than scrot's. The benchmark
// installs nothing: without scrot the peer figure is skipped and said so.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "capture/capture_by_mode.h"
#include "desktop_picture.h"
#include "utilities/image_encoding.h"

// Runs three benchmarks against one private 4K Xvfb: the program's own full-screen capture,
// encoded to PNG and written to a file; the capture alone; and scrot run as a separate process.
// server() starts the Xvfb and paints a desktop picture on it, once, when a benchmark first asks
// for it. The two timed end-to-end runs pass each iteration's time and the size of the file it
// wrote to record(), which files them by name in g_figures. After every benchmark has finished,
// main reads those entries and prints the medians and the time and size ratios.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// The wall time of each timed iteration, and the size of the file written by the latest one.
struct Figures {
    std::vector<double> seconds;
    std::uintmax_t file_bytes = 0;
};
// Keyed "vindara" and "scrot". record() fills it during the runs, and main reads it only after all
// of them.
std::map<std::string, Figures> g_figures;

// Returns the first executable `name` along PATH, or nothing. An empty entry means the current
// directory, so "/usr/bin::/bin" tries /usr/bin, then ".", then /bin, and a trailing colon ends
// with ".".
std::optional<fs::path> find_in_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string rest = path;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t colon = rest.find(':', start);
        // When no colon remains, colon is npos, and substr takes the rest of the string.
        const std::string dir = rest.substr(start, colon - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

// posix_spawnp searches PATH for argv[0] and passes on this process's environment. The char
// pointers point into `args`, which outlives the call. Returns -1 if the process could not be
// started.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

using Server = vindara::bench::BenchXvfb;

Server& server() {
    static Server s(kWidth, kHeight);
    // Only tried once the server is up. Its result is ignored, so the benchmarks still run if the
    // picture could not be shown.
    static const bool shown = s.up() && vindara::bench::show_desktop(kWidth, kHeight);
    (void)shown;
    return s;
}

fs::path output_file(const char* name) {
    return fs::temp_directory_path() / name;
}

void record(benchmark::State& state, const char* name, const fs::path& file, double seconds) {
    auto& f = g_figures[name];
    f.seconds.push_back(seconds);
    std::error_code error;
    // Overwritten on every call, so the printed size is the one from the last iteration.
    f.file_bytes = fs::file_size(file, error);
    state.counters["file_bytes"] = static_cast<double>(f.file_bytes);
}

void BM_CaptureScreenToPng(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const fs::path file = output_file("vindara-bench-capture.png");
    // The timed span covers capture, encoding and writing. The temporary ofstream closes at the
    // end of its statement, so the bytes are handed to the system before the clock stops.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vindara::CaptureOutcome outcome = vindara::capture_full_screen({});
        if (!outcome.is_image()) {
            state.SkipWithError("capture failed");
            return;
        }
        auto png = vindara::encode_capture_image(outcome.image().image, vindara::ImageFormat::Png);
        if (!png) {
            state.SkipWithError("encoding failed");
            return;
        }
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        record(state, "vindara", file, took.count());
    }
}
// Three manually timed iterations, which give main three values to take the median of.
BENCHMARK(BM_CaptureScreenToPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Nothing is recorded here, so main's summary ignores this run.
void BM_CaptureScreenOnly(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        vindara::CaptureOutcome outcome = vindara::capture_full_screen({});
        benchmark::DoNotOptimize(outcome.is_image());
    }
}
BENCHMARK(BM_CaptureScreenOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScrotPeer(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const auto scrot = find_in_path("scrot");
    if (!scrot) {
        state.SkipWithError("scrot is not installed: peer figure skipped");
        return;
    }
    const fs::path file = output_file("vindara-bench-scrot.png");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn({scrot->string(), "-o", file.string()}, nullptr);
        int status = 0;
        // Any nonzero wait status, whether from a nonzero exit or a signal, counts as failure.
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("scrot failed");
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        record(state, "scrot", file, took.count());
    }
}
BENCHMARK(BM_ScrotPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Takes the upper middle value: {3,1,2} gives 2, and {1,2,3,4} gives 3. It is called only on
// entries that record() created and pushed a value into at once.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Uses its own main rather than the library's, so the summary can be printed after every benchmark
// has run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto ours = g_figures.find("vindara");
    const auto peer = g_figures.find("scrot");
    if (ours != g_figures.end()) {
        std::printf("capture to PNG: median %.1f ms, %ju bytes\n",
                    1000 * median(ours->second.seconds), ours->second.file_bytes);
    }
    if (peer == g_figures.end()) {
        std::printf("scrot: not installed, no peer figure\n");
    } else if (ours != g_figures.end()) {
        // For example, medians of 120 ms against 400 ms give 0.30, which is exactly the goal.
        const double ratio = median(ours->second.seconds) / median(peer->second.seconds);
        std::printf(
            "scrot: median %.1f ms, %ju bytes; time ratio %.2f (goal <= 0.30), size ratio "
            "%.2f (goal <= 1.00)\n",
            1000 * median(peer->second.seconds), peer->second.file_bytes, ratio,
            static_cast<double>(ours->second.file_bytes) / peer->second.file_bytes);
    }
    return 0;
}
