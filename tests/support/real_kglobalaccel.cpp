#include "support/real_kglobalaccel.h"

#include <stdexcept>
#include <vector>

namespace vindara::testing {

RealKGlobalAccel::RealKGlobalAccel(DesktopSession& session)
    : session_(session), display_(1280, 800) {
    const RequiredProgram programs[] = {{"kglobalaccel5", "libkf5globalaccel-bin"}};
    require_programs("kglobalaccel", programs);
    session_.start("kglobalaccel", {"kglobalaccel5"}, {{"QT_QPA_PLATFORM", "xcb"}});
    session_.wait_for_bus_name("kglobalaccel", "org.kde.kglobalaccel");
}

void RealKGlobalAccel::press_combination(std::initializer_list<std::uint32_t> keysyms) {
    std::vector<xcb_keycode_t> held;
    for (std::uint32_t keysym : keysyms) {
        auto code = display_.keycode_for(keysym);
        if (!code) throw std::runtime_error("no key for keysym " + std::to_string(keysym));
        if (auto pressed = display_.press_key(*code); !pressed)
            throw std::runtime_error(pressed.error().message);
        held.push_back(*code);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (auto released = display_.release_key(*it); !released)
            throw std::runtime_error(released.error().message);
    }
}

}  // namespace vindara::testing
