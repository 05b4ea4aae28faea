/*
 * Runs the global shortcut daemon for a test and presses keys on the test's own display through
 * XTest, turning each keysym into a keycode as it goes. The constructor checks that the program is
 * installed, starts it in the session with Qt's xcb platform, and returns only once it owns its
 * bus name.
 */
#include "support/real_kglobalaccel.h"

#include <stdexcept>
#include <vector>

namespace vindara::testing {

RealKGlobalAccel::RealKGlobalAccel(DesktopSession& session,
                                   const std::vector<std::string>& server_arguments)
    : session_(session), display_(1280, 800, server_arguments) {
    const RequiredProgram programs[] = {{"kglobalaccel5", "libkf5globalaccel-bin"}};
    require_programs("kglobalaccel", programs);
    session_.start("kglobalaccel", {"kglobalaccel5"}, {{"QT_QPA_PLATFORM", "xcb"}});
    session_.wait_for_bus_name("kglobalaccel", "org.kde.kglobalaccel");
}

xcb_keycode_t RealKGlobalAccel::keycode_of(std::uint32_t keysym) {
    auto code = display_.keycode_for(keysym);
    // A keysym with no key on the display throws, stopping the combination partway.
    if (!code) throw std::runtime_error("no key for keysym " + std::to_string(keysym));
    return *code;
}

void RealKGlobalAccel::hold_combination(std::initializer_list<std::uint32_t> keysyms) {
    for (std::uint32_t keysym : keysyms)
        if (auto pressed = display_.press_key(keycode_of(keysym)); !pressed)
            throw std::runtime_error(pressed.error().message);
}

void RealKGlobalAccel::release_combination(std::initializer_list<std::uint32_t> keysyms) {
    // Releases run in reverse order, so Ctrl, Alt, P is let go as P, Alt, Ctrl.
    for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it)
        if (auto released = display_.release_key(keycode_of(*it)); !released)
            throw std::runtime_error(released.error().message);
}

void RealKGlobalAccel::press_combination(std::initializer_list<std::uint32_t> keysyms) {
    hold_combination(keysyms);
    release_combination(keysyms);
}

}  // namespace vindara::testing
