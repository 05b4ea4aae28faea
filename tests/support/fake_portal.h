#pragma once
// A stand-in for the desktop portal's ScreenCast interface on the test bus.
// It owns org.freedesktop.portal.Desktop, serves /org/freedesktop/portal/desktop
// with the real method and property names, answers each request through a
// Request object's Response signal (sent to the caller after the method's
// reply, as the real portal does), exports the session objects it creates and
// counts their Close calls. What it answers is scripted; what it was sent is
// logged.
//
// Restore tokens follow the real portal's rules for `persist_mode` 1: a
// successful Start that had to ask the user hands out a new random UUID,
// granted to the bus connection that asked; a later SelectSources from that
// same connection redeems it, and that session's Start hands the same token
// back, granted again. A token that is unknown, redeemed by a session that
// has not started, or another connection's means the portal asks the user
// again, which the log records as a "dialog_shown" entry at Start. A token that is not a UUID, a
// persist mode above 2, and a session of another caller are refused with the real portal's errors.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"
#include "support/test_bus.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

// The answer to one request method (CreateSession, SelectSources or Start).
struct FakePortalAnswer {
    std::uint32_t response = 0;
    // A D-Bus error reply instead of a request, e.g.
    // "org.freedesktop.portal.Error.Failed".
    std::optional<std::string> error_name;
    std::string error_message = "scripted failure";
    // The results dictionary in GVariant text ("@a{sv} {}"); none: the usual
    // results for that method.
    std::optional<std::string> results;
    // The whole Response body in GVariant text, for malformed signals.
    std::optional<std::string> body;
    // The request is made but its Response never comes, as while the
    // portal's dialog waits on the user.
    bool withhold = false;
};

struct FakePortalScript {
    // False: the object serves no ScreenCast interface, as a portal without a
    // screen-cast back-end.
    bool screencast = true;
    std::uint32_t version = 4;
    // None: the property is not served.
    std::optional<std::uint32_t> cursor_modes = 7;
    std::uint32_t source_types = 3;
    FakePortalAnswer create_session;
    FakePortalAnswer select_sources;
    FakePortalAnswer start;
    // Start's usual results: one monitor stream.
    std::uint32_t node_id = 0;
    std::int32_t width = 64;
    std::int32_t height = 48;
    // False: Start's results carry no restore token, as from a portal that
    // grants nothing beyond the session.
    bool issue_restore_token = true;
    // Set: just before the portal answers Start, another bus client sends the
    // caller a Response of its own on the same request path, naming this node.
    std::optional<std::uint32_t> spoofed_start_node;
};

struct FakePortalCall {
    // "CreateSession", "SelectSources", "Start", "Get", "Close", or
    // "dialog_shown" when Start had to ask the user (object_path: the session).
    std::string method;
    std::string sender;
    std::string object_path;
    // The options dictionary in its order: key and value printed with type
    // annotations (g_variant_print), e.g. {"types", "uint32 1"}.
    std::vector<std::pair<std::string, std::string>> options;
    // Further arguments printed likewise (session handle, parent window,
    // property name).
    std::vector<std::string> arguments;
};

class FakePortal : public FakeBusService<FakePortalCall> {
  public:
    // Throws std::runtime_error when the portal cannot be put on the bus.
    FakePortal(const TestBus& bus, FakePortalScript script);
    ~FakePortal();

    // The first call of that method, if any.
    std::optional<FakePortalCall> find_call(const std::string& method) const;
    int session_closes() const;
    // How often Start had to ask the user.
    int dialogs_shown() const;
    // The restore tokens handed out so far, oldest first, one per Start
    // (a restored session's token again).
    std::vector<std::string> issued_tokens() const;
    // Waits until `count` session Close calls were received.
    bool wait_for_session_closes(int count, std::chrono::milliseconds timeout) const;

    // Internal: called on the portal's own thread.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vindara::testing
