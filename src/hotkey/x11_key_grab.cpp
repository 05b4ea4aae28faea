#include "hotkey/x11_key_grab.h"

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

constexpr auto kPollStep = 15ms;
constexpr auto kReadyTimeout = 2s;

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

void release_grabs(xcb_connection_t* connection, xcb_window_t root, const GrabbedKeys& grabbed) {
    for (std::uint8_t keycode : grabbed.keycodes())
        xcb_ungrab_key(connection, keycode, root, XCB_MOD_MASK_ANY);
    (void)xcb_flush(connection);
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

void run_x11_grab_thread(Sender<HotkeyEvent> events, Receiver<Unit> stop, Sender<bool> ready,
                         std::vector<ShortcutBinding> bindings) {
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get())) {
        ready.send(false);
        return;
    }
    auto root = root_of_screen(connection.get(), screen_number);
    if (!root) {
        ready.send(false);
        return;
    }
    GrabbedKeys grabbed = grab_bindings(connection.get(), *root, bindings);
    if (grabbed.empty()) {
        ready.send(false);
        return;
    }
    ready.send(true);
    ready.reset();

    while (!stop.try_receive()) {
        CPtr<xcb_generic_event_t> event(xcb_poll_for_event(connection.get()));
        if (!event && xcb_connection_has_error(connection.get())) break;
        if (event && (event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            if (auto hotkey = grabbed.match(press->detail, press->state))
                (void)events.send(*hotkey);
        }
        // The stop channel is the step's sleep, so a stop is seen at once. A
        // closed channel means the handle is gone without asking: nobody can
        // read our events any more, so the grabs are let go as well.
        std::optional<Unit> stop_message;
        if (stop.receive_for(stop_message, kPollStep) != ReceiveStatus::TimedOut) break;
    }
    release_grabs(connection.get(), *root, grabbed);
}

std::optional<X11GrabHandle> spawn_x11_grab(const std::vector<ShortcutBinding>& bindings) {
    auto [event_sender, event_receiver] = make_channel<HotkeyEvent>();
    auto [stop_sender, stop_receiver] = make_channel<Unit>();
    auto [ready_sender, ready_receiver] = make_channel<bool>();

    // std::function must be copyable; the channel ends travel in one shared box.
    struct ThreadEnds {
        Sender<HotkeyEvent> events;
        Receiver<Unit> stop;
        Sender<bool> ready;
        std::vector<ShortcutBinding> bindings;
    };
    auto ends = std::make_shared<ThreadEnds>(ThreadEnds{
        std::move(event_sender), std::move(stop_receiver), std::move(ready_sender), bindings});
    auto thread = spawn_thread("vindara-hotkeys", [ends] {
        run_x11_grab_thread(std::move(ends->events), std::move(ends->stop), std::move(ends->ready),
                            std::move(ends->bindings));
    });
    ends.reset();
    if (!thread) return std::nullopt;

    X11GrabHandle handle;
    handle.events = std::move(event_receiver);
    handle.stop_sender = std::move(stop_sender);
    handle.thread = std::move(*thread);
    std::optional<bool> granted;
    (void)ready_receiver.receive_for(granted, kReadyTimeout);
    if (!granted || !*granted) return std::nullopt;  // the handle's drop stops and joins
    return handle;
}

}  // namespace vindara
