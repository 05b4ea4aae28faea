/*
 * Names shortcut ids and binding states, and stops back-end threads through their handles. Each
 * handle's stop wakes its thread in its back-end's own way, joins it and drops the event receiver.
 * A portal or KDE thread is woken by a flag plus a main-context wakeup, and an X11 thread by a
 * stop message plus a descriptor write. Move assignment stops the old thread before taking
 * another's, and the stop_* helpers stop a handle and then empty the optional.
 */
#include "hotkey/shortcut_handles.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

namespace vindara {

std::string shortcut_id(HotkeyAction action) {
    // An action whose number is 2 gets "vindara-capture-2"; the id depends only on the action, so
    // each action has one id.
    return "vindara-capture-" + std::to_string(static_cast<std::uint32_t>(action));
}

std::string_view binding_state_name(ShortcutBindingState state) {
    switch (state) {
        case ShortcutBindingState::Pending:
            return "Pending";
        case ShortcutBindingState::Bound:
            return "Bound";
        case ShortcutBindingState::AlreadyBound:
            return "AlreadyBound";
        case ShortcutBindingState::Declined:
            return "Declined";
        case ShortcutBindingState::Unavailable:
            return "Unavailable";
        case ShortcutBindingState::Rejected:
            return "Rejected";
        case ShortcutBindingState::Unconfigured:
            return "Unconfigured";
        case ShortcutBindingState::Partial:
            return "Partial";
    }
    // Reached only for a value outside the enumerators, which reads as Pending, as load() does.
    return "Pending";
}

void write_binding_state_name(ShortcutBindingState state, std::string& sink) {
    sink += binding_state_name(state);
}

ShortcutThreadHandle& ShortcutThreadHandle::operator=(ShortcutThreadHandle&& other) noexcept {
    if (this != &other) {
        // The current thread is joined before the members are overwritten; moving a thread onto
        // one still joinable would end the program through std::terminate.
        stop();
        events = std::move(other.events);
        stop_flag = std::move(other.stop_flag);
        status = std::move(other.status);
        thread = std::move(other.thread);
        context = std::move(other.context);
    }
    return *this;
}

void ShortcutThreadHandle::stop() {
    // The flag is raised before the wakeup, so the woken thread finds it set. After a move,
    // stop_flag and context are null, hence the checks.
    if (stop_flag) stop_flag->exchange(true, std::memory_order_seq_cst);
    if (context) g_main_context_wakeup(context.get());
    if (thread.joinable()) thread.join();
    events.reset();
    // The context is released only after the join, when no thread can still iterate it. status and
    // stop_flag are kept, so the last state stays readable.
    context.reset();
}

X11GrabHandle& X11GrabHandle::operator=(X11GrabHandle&& other) noexcept {
    if (this != &other) {
        stop();
        events = std::move(other.events);
        stop_sender = std::move(other.stop_sender);
        wake = std::move(other.wake);
        thread = std::move(other.thread);
    }
    return *this;
}

void X11GrabHandle::stop() {
    std::thread ending = retire();
    if (ending.joinable()) ending.join();
}

std::thread X11GrabHandle::retire() {
    (void)stop_sender.send(Unit{});
    stop_sender.reset();
    if (wake && *wake) {
        // One 8-byte write makes the descriptor readable and ends the thread's wait.
        const std::uint64_t one = 1;
        (void)!write(wake->get(), &one, sizeof one);
    }
    wake.reset();
    events.reset();
    // Leaves the handle's thread empty, so a later stop or the destructor has nothing to join.
    return std::move(thread);
}

void stop_shortcut_thread(std::optional<ShortcutThreadHandle>& handle) {
    if (!handle) return;
    handle->stop();
    // The reset runs the destructor, whose own stop then finds no thread to join.
    handle.reset();
}

void stop_x11_grab(std::optional<X11GrabHandle>& handle) {
    if (!handle) return;
    handle->stop();
    handle.reset();
}

}  // namespace vindara
