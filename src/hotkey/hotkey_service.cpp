/*
 * Keeps the capture bindings of the global shortcuts in three slots and hands them, as one list,
 * to whichever back-end the session calls for: an X11 key grab, the desktop portal or KDE's
 * service. Detection reads the environment; starting a back-end first stops or retires the one
 * already in place and always reports success through a later main-loop callback. The main thread
 * then drains the handle's events and, for portal or KDE, reads its published binding state. An
 * X11 grab thread that was retired but not joined stays in `retired_x11` until the next grab or
 * the destructor takes it.
 */
#include "hotkey/hotkey_service.h"

#include <cstdlib>

#include "hotkey/kde_shortcuts.h"
#include "hotkey/wayland_shortcuts.h"
#include "hotkey/x11_key_grab.h"
#include "utilities/desktop.h"
#include "utilities/glib_ptr.h"

namespace vindara {

HotkeyService::~HotkeyService() {
    bindings = {};
    stop_x11_grab(x11);
    // A std::thread still joinable when it is destroyed calls std::terminate, so the retired grab
    // thread is joined here, after the live grab has been told to stop.
    if (retired_x11.joinable()) retired_x11.join();
    stop_shortcut_thread(portal);
    stop_shortcut_thread(kde);
}

namespace {

ShortcutBackend wayland_backend(bool kde_session) {
    return kde_session ? ShortcutBackend::Kde : ShortcutBackend::Portal;
}

}  // namespace

ShortcutBackend detect_shortcut_backend() {
    // Only the variable's presence counts, so an empty WAYLAND_DISPLAY still picks a Wayland
    // back-end over X11.
    if (std::getenv("WAYLAND_DISPLAY")) return wayland_backend(is_kde_session());
    if (std::getenv("DISPLAY")) return ShortcutBackend::X11;
    return ShortcutBackend::NoSession;
}

void detect_shortcut_backend_async(std::function<void(ShortcutBackend)> done) {
    if (std::getenv("WAYLAND_DISPLAY")) {
        is_kde_session_async([done = std::move(done)](bool kde) { done(wayland_backend(kde)); });
        return;
    }
    // Off Wayland the environment alone decides; the answer still comes later.
    add_self_owned_timeout(0, [done = std::move(done), backend = detect_shortcut_backend()] {
        // Returning false asks for no second run, so `done` is called exactly once.
        done(backend);
        return false;
    });
}

HotkeyService make_hotkey_service(ShortcutBackend backend) {
    HotkeyService service;
    service.backend = backend;
    return service;
}

bool set_shortcut_binding(HotkeyService& service, ShortcutSlot slot, std::uint32_t key,
                          std::uint32_t modifiers) {
    // Shift alone fails here: modifiers of Shift only give 0 after the mask, and the slot keeps
    // its old pair.
    if ((modifiers & kCaptureModifierMask) == 0) return false;
    service.bindings[static_cast<std::size_t>(slot)] = ShortcutPair{key, modifiers};
    return true;
}

HotkeyAction hotkey_action_for(ShortcutSlot slot) {
    switch (slot) {
        case ShortcutSlot::Window:
            return HotkeyAction::Window;
        case ShortcutSlot::Screen:
            return HotkeyAction::Screen;
        case ShortcutSlot::Region:
            // Any value that is neither Window nor Screen, including one outside the enum, ends up
            // as Region below.
            break;
    }
    return HotkeyAction::Region;
}

std::vector<ShortcutBinding> shortcut_bindings(const HotkeyService& service) {
    std::vector<ShortcutBinding> list;
    // Empty slots are skipped: with only the screen slot set, the list holds one binding with the
    // Screen action.
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen})
        if (const auto& pair = service.bindings[static_cast<std::size_t>(slot)])
            list.push_back({hotkey_action_for(slot), pair->keyval, pair->modifiers});
    return list;
}

namespace {

// The outcome of a start decided at once, handed over as a later one is.
void answer_later(std::function<void(bool)> done, bool started) {
    add_self_owned_timeout(0, [done = std::move(done), started] {
        // An empty `done` is allowed and simply gets no answer.
        if (done) done(started);
        return false;
    });
}

}  // namespace

std::thread retire_x11_grab(HotkeyService& service) {
    // With no live grab, the thread retired earlier is handed on, so a start that follows still
    // waits for it.
    if (!service.x11) return std::move(service.retired_x11);
    // A running grab thread already waits for the one retired before it.
    std::thread thread = service.x11->retire();
    service.x11.reset();
    return thread;
}

void start_shortcut_backend(HotkeyService& service, std::function<void(bool)> done) {
    std::vector<ShortcutBinding> list = shortcut_bindings(service);
    if (list.empty()) return answer_later(std::move(done), false);
    // A back-end still running in the slot is stopped before the new one
    // starts: an X11 grab still held by the old thread would make every grab
    // of the new one fail, so the new thread waits for the old one.
    switch (service.backend) {
        case ShortcutBackend::X11: {
            std::thread previous = retire_x11_grab(service);
            // For X11 the answer comes from the grab thread through `done` once the X server has
            // replied; only a grab that could not start at all is answered here.
            service.x11 = spawn_x11_grab(list, {service.on_press, done}, previous);
            // The new grab thread waits for the previous one; keeping it here lets a later retire
            // or the destructor join it.
            service.retired_x11 = std::move(previous);
            if (!service.x11) answer_later(std::move(done), false);
            return;
        }
        case ShortcutBackend::Portal:
            stop_shortcut_thread(service.portal);
            service.portal = spawn_portal_shortcuts(list);
            return answer_later(std::move(done), service.portal.has_value());
        case ShortcutBackend::Kde:
            stop_shortcut_thread(service.kde);
            service.kde = spawn_kde_shortcuts(list);
            return answer_later(std::move(done), service.kde.has_value());
        case ShortcutBackend::NoSession:
            break;
    }
    answer_later(std::move(done), false);
}

std::vector<HotkeyEvent> drain_hotkey_events(HotkeyService& service) {
    std::vector<HotkeyEvent> events;
    auto take = [&](Receiver<HotkeyEvent>& receiver) {
        // Events are copied in the order each receiver returns them.
        for (HotkeyEvent& event : receiver.drain()) events.push_back(event);
    };
    if (service.x11) take(service.x11->events);
    if (service.portal) take(service.portal->events);
    if (service.kde) take(service.kde->events);
    return events;
}

std::optional<ShortcutBindingState> hotkey_binding_state(const HotkeyService& service) {
    // Portal is checked before KDE; the service runs one back-end, so at most one of them is
    // normally set.
    if (service.portal) return service.portal->status->load();
    if (service.kde) return service.kde->status->load();
    return std::nullopt;
}

}  // namespace vindara
