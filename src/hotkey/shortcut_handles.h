#pragma once
// The records every global-shortcut back-end shares with the main thread: the
// bindings handed to a back-end thread, the presses it sends back, and the
// handles through which the main thread stops it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "utilities/agent_codes.h"
#include "utilities/channel.h"
#include "utilities/glib_ptr.h"
#include "utilities/result.h"

namespace vindara {

// The application id the desktop's shortcut services know the agent by.
inline constexpr std::string_view kShortcutApplicationId = "dev.tormel.vindara";

// "vindara-capture-" and the action number: the shortcut's id with the portal
// and its action name with kglobalaccel.
std::string shortcut_id(HotkeyAction action);

// "Pending", "Bound", ... as the diagnostics name the state.
std::string_view binding_state_name(ShortcutBindingState state);
void write_binding_state_name(ShortcutBindingState state, std::string& sink);

struct ShortcutBinding {
    HotkeyAction action = HotkeyAction::Region;
    std::uint32_t key = 0;  // GDK keyval
    std::uint32_t modifiers = 0;
    bool operator==(const ShortcutBinding&) const = default;
};

// Milliseconds from `reference` to `time`, two X server times (32-bit
// millisecond counts that wrap after 49 days); negative when `time` is the
// earlier.
inline std::int32_t server_time_since(std::uint32_t reference, std::uint32_t time) {
    return static_cast<std::int32_t>(time - reference);
}

// One activation. Key and modifiers are the binding's stored values, not what
// the keyboard reported, so the main thread can compare them with settings.
struct HotkeyEvent {
    std::uint32_t key = 0;
    std::uint32_t modifiers = 0;
    HotkeyAction action = HotkeyAction::Region;
    // When the press was made, so that the main thread can drop presses made
    // while a capture held the guard even when it only gets to them later (a
    // region selection runs its own loop, and no tick runs). X11 gives the
    // server's time of the press, mapped onto the steady clock; the other
    // back-ends the time they took it.
    std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now();
    // X11 only: the server's own time of the press, in its milliseconds.
    std::optional<std::uint32_t> server_time = std::nullopt;
    bool operator==(const HotkeyEvent& other) const {
        return key == other.key && modifiers == other.modifiers && action == other.action;
    }
};

// The binding state a back-end thread shares with the main thread, as one
// byte that either side reads and writes without a lock.
class SharedBindingState {
  public:
    void store(ShortcutBindingState state) { byte_.store(static_cast<std::uint8_t>(state)); }
    // Checked: a byte that names no state reads as Pending.
    ShortcutBindingState load() const { return shortcut_state_from_byte(byte_.load()); }
    // Moves from `from` to `to` only when `from` is held; whether it did.
    bool replace(ShortcutBindingState from, ShortcutBindingState to) {
        auto expected = static_cast<std::uint8_t>(from);
        return byte_.compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
    }

  private:
    std::atomic<std::uint8_t> byte_{0};
};

// A running portal or KDE back-end. Dropping it stops the thread.
struct ShortcutThreadHandle {
    Receiver<HotkeyEvent> events;
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedBindingState> status = std::make_shared<SharedBindingState>();
    std::thread thread;
    // The back-end thread's main context: a stop wakes it, so that a thread
    // waiting for the bus sees the flag at once.
    GUniquePtr<GMainContext> context;

    ShortcutThreadHandle() = default;
    ShortcutThreadHandle(ShortcutThreadHandle&&) noexcept = default;
    ShortcutThreadHandle& operator=(ShortcutThreadHandle&& other) noexcept;
    ~ShortcutThreadHandle() { stop(); }

    // Raises the stop flag, wakes the thread, waits for it and drops the
    // receiver; events still queued are lost.
    void stop();
};

// A running X11 grab. Dropping it stops the thread, which releases its grabs.
struct X11GrabHandle {
    Receiver<HotkeyEvent> events;
    Sender<Unit> stop_sender;
    // Written to wake the thread, which sleeps until its X connection or this
    // descriptor has something to read.
    std::shared_ptr<UniqueFd> wake;
    std::thread thread;

    X11GrabHandle() = default;
    X11GrabHandle(X11GrabHandle&&) noexcept = default;
    X11GrabHandle& operator=(X11GrabHandle&& other) noexcept;
    ~X11GrabHandle() { stop(); }

    // Sends the stop message (ignored by a thread that already ended), waits
    // for the thread and drops the receiver.
    void stop();
    // The same without the wait: the thread, still running until it has let
    // its keys go, is handed to the caller to be joined later.
    [[nodiscard]] std::thread retire();
};

void stop_shortcut_thread(std::optional<ShortcutThreadHandle>& handle);
void stop_x11_grab(std::optional<X11GrabHandle>& handle);

}  // namespace vindara
