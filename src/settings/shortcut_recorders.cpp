#include "settings/shortcut_recorders.h"

#include <mutex>

namespace vindara {
namespace {
// Main-thread state, but guarded all the same: recorders are set from windows.
std::mutex recorder_mutex;
RecorderSink active_recorder;
}  // namespace

bool route_hotkey_to_recorder(std::uint32_t key, std::uint32_t modifiers) {
    RecorderSink sink;
    {
        std::lock_guard lock(recorder_mutex);
        sink = active_recorder;
    }
    if (!sink) return false;
    sink(key, modifiers);
    return true;
}

void set_active_shortcut_recorder(RecorderSink sink) {
    std::lock_guard lock(recorder_mutex);
    active_recorder = std::move(sink);
}

}  // namespace vindara
