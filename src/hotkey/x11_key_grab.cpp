#include "hotkey/x11_key_grab.h"

#include <poll.h>
#include <sys/eventfd.h>
// The keyboard extension's header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "hotkey/key_labels.h"
#include "utilities/glib_ptr.h"
#include "utilities/thread.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kShiftControlAlt = 0x0d;
constexpr std::uint32_t kSuper = 0x4000000;
constexpr std::uint16_t kX11Mod4 = 0x40;
// The eight modifier bits of an event's state; above them are pointer
// buttons and the keyboard group.
constexpr std::uint16_t kX11ModifierBits = 0xff;

// The property the thread touches on its own window to learn the server's
// time; any name serves, the window is nobody else's.
constexpr std::string_view kClockProperty = "_VINDARA_CLOCK";

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

std::optional<xcb_window_t> root_of_screen(xcb_connection_t* connection, int screen_number) {
    if (screen_number < 0) return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens))
        if (i == screen_number) return screens.data->root;
    return std::nullopt;
}

// Grabs the binding's four lock variants, flushing once and only then waiting
// for the checks. Returns whether any variant was granted, or none when the
// connection could not be flushed.
std::optional<bool> grab_binding(xcb_connection_t* connection, xcb_window_t root,
                                 xcb_keycode_t keycode, std::uint16_t base) {
    std::vector<xcb_void_cookie_t> checks;
    for (std::uint16_t variant : x11_grab_variants(base))
        checks.push_back(xcb_grab_key_checked(connection, 0, root, variant, keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (xcb_flush(connection) <= 0) {
        for (xcb_void_cookie_t cookie : checks) xcb_discard_reply(connection, cookie.sequence);
        return std::nullopt;
    }
    bool granted = false;
    for (xcb_void_cookie_t cookie : checks) {
        CPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
        if (!error) granted = true;
    }
    // A connection that broke while we waited answers every check with no error.
    if (xcb_connection_has_error(connection)) return std::nullopt;
    return granted;
}

GrabbedKeys grab_bindings(xcb_connection_t* connection, xcb_window_t root,
                          const std::vector<ShortcutBinding>& bindings) {
    GrabbedKeys grabbed;
    auto keycodes = read_keysym_keycodes(connection);
    for (const ShortcutBinding& binding : bindings) {
        if (!is_grabbable_key(binding.key)) continue;
        auto found = keycodes.find(binding.key);
        if (found == keycodes.end()) continue;
        auto granted =
            grab_binding(connection, root, found->second, x11_modifier_mask(binding.modifiers));
        if (!granted) break;
        if (*granted) {
            grabbed.insert(found->second, binding);
        } else {
            // The others still work; without this line the user would only
            // see that one shortcut does nothing.
            std::fprintf(stderr,
                         "Vindara: %s is already taken by another program; change that capture "
                         "shortcut in Settings\n",
                         format_shortcut_label(binding.key, binding.modifiers).c_str());
        }
    }
    return grabbed;
}

// Learns the server's time: the server stamps a property change on a window
// of ours with its time, and the notification's time joins the mapping.
class ServerClock {
  public:
    ServerClock(xcb_connection_t* connection, xcb_window_t root) : connection_(connection) {
        window_ = xcb_generate_id(connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        CPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kClockProperty.size()),
                            kClockProperty.data()),
            nullptr));
        if (atom) property_ = atom->atom;
    }
    ~ServerClock() { xcb_destroy_window(connection_, window_); }
    ServerClock(const ServerClock&) = delete;
    ServerClock& operator=(const ServerClock&) = delete;

    // Asks the server for a time stamp; it arrives as a property event.
    void ask() {
        if (property_ == XCB_ATOM_NONE) return;
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_STRING,
                            8, 0, nullptr);
        (void)xcb_flush(connection_);
    }

    // Takes the answer to ask(); false for any other event.
    bool take(const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.window != window_) return false;
        mapping_.sample(notify.time, std::chrono::steady_clock::now());
        return true;
    }

    std::chrono::steady_clock::time_point steady_at(xcb_timestamp_t time) const {
        return mapping_.steady_at(time, std::chrono::steady_clock::now());
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    ServerTimeMapping mapping_;
};

// Asks the server to leave out the release it would otherwise send before
// each repeat of a held key. False when the server has no keyboard
// extension or refuses: repeats then come as release and press pairs.
bool ask_for_detectable_auto_repeat(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!extension || !extension->present) return false;
    CPtr<xcb_xkb_use_extension_reply_t> used(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr));
    if (!used || !used->supported) return false;
    constexpr std::uint32_t kDetectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    CPtr<xcb_xkb_per_client_flags_reply_t> flags(
        xcb_xkb_per_client_flags_reply(connection,
                                       xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                                                kDetectable, kDetectable, 0, 0, 0),
                                       nullptr));
    return flags && (flags->value & kDetectable) != 0;
}

void release_grabs(xcb_connection_t* connection, xcb_window_t root, const GrabbedKeys& grabbed) {
    for (std::uint8_t keycode : grabbed.keycodes())
        xcb_ungrab_key(connection, keycode, root, XCB_MOD_MASK_ANY);
    // A round trip: once it is back the server has let the keys go, so a
    // back-end started after the stop (a rebuild) finds them free.
    CPtr<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

std::uint16_t x11_modifier_mask(std::uint32_t modifiers) {
    auto mask = static_cast<std::uint16_t>(modifiers & kShiftControlAlt);
    if (modifiers & kSuper) mask |= kX11Mod4;
    return mask;
}

std::array<std::uint16_t, 4> x11_grab_variants(std::uint16_t base) {
    return {base, static_cast<std::uint16_t>(base | kX11LockMask),
            static_cast<std::uint16_t>(base | kX11NumLockMask),
            static_cast<std::uint16_t>(base | kX11LockMask | kX11NumLockMask)};
}

bool is_grabbable_key(std::uint32_t key) {
    return key >= 32 && key <= 126;
}

void ServerTimeMapping::sample(std::uint32_t time, std::chrono::steady_clock::time_point read_at) {
    if (has_reference_ && read_at >= unclamped_steady_at(time)) return;
    has_reference_ = true;
    reference_time_ = time;
    reference_read_at_ = read_at;
}

std::chrono::steady_clock::time_point ServerTimeMapping::steady_at(
    std::uint32_t time, std::chrono::steady_clock::time_point now) const {
    if (!has_reference_) return now;
    return std::min(now, unclamped_steady_at(time));
}

std::chrono::steady_clock::time_point ServerTimeMapping::unclamped_steady_at(
    std::uint32_t time) const {
    return reference_read_at_ + std::chrono::milliseconds(server_time_since(reference_time_, time));
}

bool KeyRepeatFilter::is_new_press(std::uint8_t keycode, std::uint32_t time) {
    Key& key = keys_[keycode];
    const bool repeat = key.down || (paired_repeats_ && key.released_at == time);
    key.down = true;
    return !repeat;
}

void KeyRepeatFilter::released(std::uint8_t keycode, std::uint32_t time) {
    keys_[keycode] = Key{false, time};
}

void GrabbedKeys::insert(std::uint8_t keycode, const ShortcutBinding& binding) {
    bindings_[{keycode, x11_modifier_mask(binding.modifiers)}] = binding;
}

std::optional<HotkeyEvent> GrabbedKeys::match(std::uint8_t keycode, std::uint16_t state) const {
    auto mask =
        static_cast<std::uint16_t>(state & kX11ModifierBits & ~(kX11LockMask | kX11NumLockMask));
    auto found = bindings_.find({keycode, mask});
    if (found == bindings_.end()) return std::nullopt;
    const ShortcutBinding& binding = found->second;
    return HotkeyEvent{binding.key, binding.modifiers, binding.action};
}

std::vector<std::uint8_t> GrabbedKeys::keycodes() const {
    std::vector<std::uint8_t> codes;
    for (const auto& [key, binding] : bindings_)
        if (codes.empty() || codes.back() != key.first) codes.push_back(key.first);
    return codes;
}

std::unordered_map<std::uint32_t, std::uint8_t> keysym_keycodes_from_mapping(
    std::uint8_t min_keycode, std::uint8_t keysyms_per_keycode,
    std::span<const std::uint32_t> keysyms) {
    std::unordered_map<std::uint32_t, std::uint8_t> map;
    if (keysyms_per_keycode == 0) return map;
    for (std::size_t i = 0; i * keysyms_per_keycode < keysyms.size(); ++i) {
        std::size_t keycode = min_keycode + i;
        if (keycode > 255) break;
        auto chunk = keysyms.subspan(i * keysyms_per_keycode);
        chunk = chunk.first(std::min<std::size_t>(chunk.size(), keysyms_per_keycode));
        for (std::uint32_t keysym : chunk)
            if (keysym != 0) map.emplace(keysym, static_cast<std::uint8_t>(keycode));
    }
    return map;
}

std::unordered_map<std::uint32_t, std::uint8_t> read_keysym_keycodes(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_keycode_t min = setup->min_keycode;
    xcb_keycode_t max = setup->max_keycode;
    auto count = static_cast<std::uint8_t>(max >= min ? max - min + 1 : 1);
    CPtr<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, min, count), nullptr));
    if (!reply) return {};
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    if (!keysyms || length <= 0) return {};
    return keysym_keycodes_from_mapping(
        min, reply->keysyms_per_keycode,
        std::span<const std::uint32_t>(keysyms, static_cast<std::size_t>(length)));
}

void run_x11_grab_thread(Sender<HotkeyEvent> events, Receiver<Unit> stop,
                         const std::function<void(bool)>& ready,
                         std::vector<ShortcutBinding> bindings, int wake,
                         const std::function<void()>& on_press, std::thread previous) {
    // The keys the previous thread holds must be free before these are
    // grabbed; it lets them go as soon as the server answers it.
    if (previous.joinable()) previous.join();
    // Told to stop while it waited: nothing to grab for anyone.
    std::optional<Unit> stop_message;
    if (stop.receive_for(stop_message, 0ms) != ReceiveStatus::TimedOut) {
        ready(false);
        return;
    }
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get())) {
        ready(false);
        return;
    }
    auto root = root_of_screen(connection.get(), screen_number);
    if (!root) {
        ready(false);
        return;
    }
    KeyRepeatFilter repeats(!ask_for_detectable_auto_repeat(connection.get()));
    GrabbedKeys grabbed = grab_bindings(connection.get(), *root, bindings);
    if (grabbed.empty()) {
        ready(false);
        return;
    }
    ServerClock clock(connection.get(), *root);
    clock.ask();
    ready(true);

    std::array<pollfd, 2> waits{pollfd{xcb_get_file_descriptor(connection.get()), POLLIN, 0},
                                pollfd{wake, POLLIN, 0}};
    for (;;) {
        // Everything xcb has read or can read without waiting, first: an event
        // it already holds would not make the descriptor readable again.
        while (CPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
            if (clock.take(*event)) continue;
            const auto type = event->response_type & 0x7f;
            if (type == XCB_KEY_RELEASE) {
                const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
                repeats.released(release->detail, release->time);
                continue;
            }
            if (type != XCB_KEY_PRESS) continue;
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            if (!repeats.is_new_press(press->detail, press->time)) continue;
            if (auto hotkey = grabbed.match(press->detail, press->state)) {
                hotkey->received_at = clock.steady_at(press->time);
                hotkey->server_time = press->time;
                (void)events.send(*hotkey);
                if (on_press) on_press();
                // A fresh stamp keeps the next press's time close.
                clock.ask();
            }
        }
        if (xcb_connection_has_error(connection.get())) break;
        // A closed stop channel means the handle is gone without asking:
        // nobody can read our events any more, so the grabs are let go too.
        if (stop.receive_for(stop_message, 0ms) != ReceiveStatus::TimedOut) break;
        if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) break;
    }
    release_grabs(connection.get(), *root, grabbed);
}

std::optional<X11GrabHandle> spawn_x11_grab(const std::vector<ShortcutBinding>& bindings,
                                            X11GrabHooks hooks, std::thread& previous) {
    auto [event_sender, event_receiver] = make_channel<HotkeyEvent>();
    auto [stop_sender, stop_receiver] = make_channel<Unit>();

    // std::function must be copyable; what the thread takes travels in one
    // shared box.
    auto wake = std::make_shared<UniqueFd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*wake) return std::nullopt;
    struct ThreadEnds {
        Sender<HotkeyEvent> events;
        Receiver<Unit> stop;
        std::vector<ShortcutBinding> bindings;
        std::shared_ptr<UniqueFd> wake;
        X11GrabHooks hooks;
        std::thread previous;
    };
    auto ends = std::make_shared<ThreadEnds>(ThreadEnds{std::move(event_sender),
                                                        std::move(stop_receiver), bindings, wake,
                                                        std::move(hooks), std::move(previous)});
    auto thread = spawn_thread("vindara-hotkeys", [ends] {
        // The answer goes to the main loop, which applies it when it gets to
        // it; this thread goes on at once.
        auto ready = [on_ready = ends->hooks.on_ready](bool granted) {
            if (!on_ready) return;
            add_self_owned_timeout(0, [on_ready, granted] {
                on_ready(granted);
                return false;
            });
        };
        run_x11_grab_thread(std::move(ends->events), std::move(ends->stop), ready,
                            std::move(ends->bindings), ends->wake->get(), ends->hooks.on_press,
                            std::move(ends->previous));
    });
    if (!thread) {
        // The thread never ran: the one before it stays with the caller.
        previous = std::move(ends->previous);
        return std::nullopt;
    }

    X11GrabHandle handle;
    handle.events = std::move(event_receiver);
    handle.stop_sender = std::move(stop_sender);
    handle.wake = std::move(wake);
    handle.thread = std::move(*thread);
    return handle;
}

}  // namespace vindara
