#pragma once
// A stand-in for the desktop portal's GlobalShortcuts interface and its host
// registry on the test bus. It owns org.freedesktop.portal.Desktop, answers
// CreateSession, ListShortcuts and BindShortcuts through Request objects'
// Response signals (after the method's reply, as the real portal does),
// exports the sessions it creates, and refuses what the real portal refuses:
// a second Register on one connection or a Register after other calls, bad
// tokens, and calls on a session that is not the caller's. What it answers is
// scripted; what it was sent is logged.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"
#include "support/test_bus.h"

namespace vindara::testing {

struct FakeShortcutAnswer {
    std::uint32_t response = 0;
    // A D-Bus error reply instead of a request.
    std::optional<std::string> error_name;
    // The results in GVariant text; none: the method's usual results.
    std::optional<std::string> results;
    // The whole Response body in GVariant text, for malformed answers.
    std::optional<std::string> body;
    // The request is made but its Response never comes (a dialog left open).
    bool never_answer = false;
};

struct FakeShortcutPortalScript {
    // False: the portal has no GlobalShortcuts back-end.
    bool global_shortcuts = true;
    // 2 and up serve ConfigureShortcuts.
    std::uint32_t version = 1;
    FakeShortcutAnswer create_session;
    // Usual results: the shortcuts bound in this session so far.
    FakeShortcutAnswer list_shortcuts;
    // Usual results: every requested shortcut, its trigger_description the
    // preferred trigger ("" without one).
    FakeShortcutAnswer bind_shortcuts;
    // Usual results of ListShortcuts start with these (GVariant text of an
    // a(sa{sv})), as from an earlier run.
    std::optional<std::string> listed_before;
};

struct FakeShortcutCall {
    std::string method;  // "Register", "CreateSession", ..., "Close"
    std::string sender;
    std::string object_path;
    // Every argument printed with type annotations, options included.
    std::vector<std::string> arguments;
};

class FakeShortcutPortal : public FakeBusService<FakeShortcutCall> {
  public:
    // Throws std::runtime_error when the portal cannot be put on the bus.
    FakeShortcutPortal(const TestBus& bus, FakeShortcutPortalScript script);
    ~FakeShortcutPortal();

    // The sessions created so far and not closed.
    std::vector<std::string> open_sessions() const;

    // A tap of the shortcut's keys: Activated(session, id) and then
    // Deactivated from the portal itself, to every listener, as the real
    // one sends them (a held key repeats the first alone).
    void activate(const std::string& session, const std::string& id);
    // The same signal from another client of the bus, broadcast and sent
    // directly to `destination`.
    void spoof_activation(const std::string& destination, const std::string& session,
                          const std::string& id);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vindara::testing
