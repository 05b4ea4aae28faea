#pragma once
// The X11 back-end: the capture shortcuts grabbed on the root window by a
// thread of their own, which sleeps until its connection has events and sends
// each matching press to the main thread, stamped with the server's time of
// the press.

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hotkey/shortcut_handles.h"

namespace vindara {

inline constexpr std::uint16_t kX11LockMask = 0x02;
inline constexpr std::uint16_t kX11NumLockMask = 0x10;  // Mod2

// The X11 modifier mask of stored ShortcutModifiers: Shift, Control and Alt
// keep their bits (Shift, Control, Mod1), Super becomes Mod4; other bits drop.
std::uint16_t x11_modifier_mask(std::uint32_t modifiers);

// The four masks grabbed per binding so that Caps Lock and Num Lock do not
// matter: base, +Lock, +Mod2, +Lock+Mod2.
std::array<std::uint16_t, 4> x11_grab_variants(std::uint16_t base);

// Only printable ASCII keys (space included) are grabbed on X11; their
// keyvals are also their keysyms.
bool is_grabbable_key(std::uint32_t key);

// Maps the server's millisecond times onto the steady clock from samples: a
// server time and the steady moment its event was read, later than the truth
// by the delivery delay. The sample with the smallest delay seen so far is
// the reference, so a mapped time is late by that delay at most.
class ServerTimeMapping {
  public:
    void sample(std::uint32_t time, std::chrono::steady_clock::time_point read_at);
    // The steady moment of a server time, never later than `now` (when the
    // event carrying it was read); `now` before the first sample.
    std::chrono::steady_clock::time_point steady_at(
        std::uint32_t time, std::chrono::steady_clock::time_point now) const;

  private:
    std::chrono::steady_clock::time_point unclamped_steady_at(std::uint32_t time) const;
    bool has_reference_ = false;
    std::uint32_t reference_time_ = 0;
    std::chrono::steady_clock::time_point reference_read_at_{};
};

// The bindings that were grabbed, keyed by key code and modifier mask: one
// key may carry several bindings that differ in their modifiers.
class GrabbedKeys {
  public:
    void insert(std::uint8_t keycode, const ShortcutBinding& binding);
    bool empty() const { return bindings_.empty(); }
    // The event for a press of the key code with the event's state; none when
    // no binding matches. Lock and Num Lock do not count; pointer buttons and
    // keyboard groups in the state do not either, as they play no part in
    // which grab the server activated.
    std::optional<HotkeyEvent> match(std::uint8_t keycode, std::uint16_t state) const;
    // Each grabbed key code once, for releasing the grabs.
    std::vector<std::uint8_t> keycodes() const;

  private:
    std::map<std::pair<std::uint8_t, std::uint16_t>, ShortcutBinding> bindings_;
};

// Tells a new press of a key from the auto-repeat of a key held down: a key
// held is one press however long it is held. The grab asks the server for
// detectable auto-repeat, under which a held key repeats as presses alone,
// with its one release at the end. A server without the keyboard extension
// reports each repeat as a release and a press, both with the same time
// (`paired_repeats`); a user cannot let go and press again within the same
// millisecond, so such a pair is a repeat too.
class KeyRepeatFilter {
  public:
    explicit KeyRepeatFilter(bool paired_repeats) : paired_repeats_(paired_repeats) {}
    // Whether a press of the key code at the server's time is a new press.
    bool is_new_press(std::uint8_t keycode, std::uint32_t time);
    void released(std::uint8_t keycode, std::uint32_t time);

  private:
    struct Key {
        bool down = false;
        std::optional<std::uint32_t> released_at;
    };
    bool paired_repeats_;
    std::map<std::uint8_t, Key> keys_;
};

// Keysym to the lowest key code carrying it in any column, from a keyboard
// mapping reply's keysym list (keysyms_per_keycode entries per key code,
// starting at min_keycode). NoSymbol entries are skipped.
std::unordered_map<std::uint32_t, std::uint8_t> keysym_keycodes_from_mapping(
    std::uint8_t min_keycode, std::uint8_t keysyms_per_keycode,
    std::span<const std::uint32_t> keysyms);

// The server's whole keyboard mapping as keysym to key code; empty when the
// mapping cannot be read.
std::unordered_map<std::uint32_t, std::uint8_t> read_keysym_keycodes(xcb_connection_t* connection);

// What the grab thread reports. `on_press` runs on the grab thread after
// each press it sends. `on_ready` gets whether at least one binding was
// grabbed, on the main loop once the X server has answered (never inside
// spawn_x11_grab); a thread that could not connect, or was told to stop
// before it grabbed, answers false.
struct X11GrabHooks {
    std::function<void()> on_press;
    std::function<void(bool)> on_ready;
};

// Starts the grab thread "vindara-hotkeys" and returns at once; none only when
// the thread could not start. `previous`, a grab thread already told to stop,
// is taken over: the new thread waits for it to let its keys go before it
// grabs, so the caller never waits for either. When the thread cannot start,
// `previous` stays with the caller.
std::optional<X11GrabHandle> spawn_x11_grab(const std::vector<ShortcutBinding>& bindings,
                                            X11GrabHooks hooks, std::thread& previous);

// The thread body: waits for `previous`, connects through DISPLAY, grabs,
// reports through `ready` once, then reads its events as they come until a
// stop message (or a closed stop channel; either is looked at whenever
// `wake` becomes readable) or a connection error, and releases its grabs.
void run_x11_grab_thread(Sender<HotkeyEvent> events, Receiver<Unit> stop,
                         const std::function<void(bool)>& ready,
                         std::vector<ShortcutBinding> bindings, int wake,
                         const std::function<void()>& on_press, std::thread previous);

}  // namespace vindara
