#pragma once
// A stand-in for KDE's kglobalaccel on the test bus. It owns
// org.kde.kglobalaccel, serves doRegister, setShortcut and getComponent on
// /kglobalaccel and allShortcutInfos on each registered component's object
// (which exists only once an action of the component was registered, as with
// the real service), and sends globalShortcutPressed from the component's object.
// setShortcut honours its flags as kglobalaccel 5 does: IsDefault (8) sets
// only the default keys and answers them; without NoAutoloading (4) an action
// that has keys (from an earlier run, or set since it was registered) keeps
// them and answers with them; otherwise the keys are set and answered, a key
// another action holds as 0 in its place. An action never registered gets
// an empty list. Scripted refusals; every call logged.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/test_bus.h"

namespace vindara::testing {

struct FakeKGlobalAccelScript {
    // Keys other components hold: setShortcut gives 0 in their place.
    std::vector<std::int32_t> held_keys;
    // doRegister answers with this D-Bus error.
    std::optional<std::string> register_error;
    // allShortcutInfos answers with this D-Bus error.
    std::optional<std::string> infos_error;
    // Keys the service already has for an action (by action unique name),
    // as after an earlier run or the user's change in System Settings.
    std::map<std::string, std::vector<std::int32_t>> known_keys;
    // setShortcut of these actions answers with this GVariant text of type
    // (ai) instead.
    std::map<std::string, std::string> set_reply;
    // setShortcut of these actions answers with this D-Bus error.
    std::map<std::string, std::string> set_error;
};

struct FakeKGlobalAccelCall {
    std::string method;  // "doRegister", "setShortcut", "getComponent", "allShortcutInfos"
    std::string sender;
    std::string object_path;
    std::vector<std::string> arguments;  // printed with type annotations
};

class FakeKGlobalAccel : public FakeBusService<FakeKGlobalAccelCall> {
  public:
    // Throws std::runtime_error when the service cannot be put on the bus.
    FakeKGlobalAccel(const TestBus& bus, FakeKGlobalAccelScript script);
    ~FakeKGlobalAccel();

    // The keys the action has now.
    std::vector<std::int32_t> keys_of(const std::string& action) const;

    // A tap of the action's keys: globalShortcutPressed(component, action,
    // timestamp) and then globalShortcutReleased from the service, as the
    // real one sends them (a held key repeats the first alone).
    void press(const std::string& component_path, const std::string& component,
               const std::string& action);
    // The same from another client of the bus, broadcast and sent directly
    // to `destination`.
    void spoof_press(const std::string& destination, const std::string& component_path,
                     const std::string& component, const std::string& action);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vindara::testing
