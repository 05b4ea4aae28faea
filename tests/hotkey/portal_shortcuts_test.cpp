// The portal back-end against a scripted GlobalShortcuts portal on a private
// bus.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hotkey/backend_waits.h"
#include "hotkey/wayland_shortcuts.h"
#include "support/fake_shortcut_portal.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using testing::FakeShortcutAnswer;
using testing::FakeShortcutPortal;
using testing::FakeShortcutPortalScript;
using testing::TestBus;
using State = ShortcutBindingState;
using testing::current_state;
using testing::next_event;
using testing::wait_for_state;
using namespace std::chrono_literals;

// The same stored bindings as the KDE back-end test: Ctrl+Shift with '9', 'w' and 's'.
const std::vector<ShortcutBinding> kBindings = {
    {HotkeyAction::Region, 57, 5}, {HotkeyAction::Window, 119, 5}, {HotkeyAction::Screen, 115, 5}};

// Builds BindShortcuts results in GVariant text listing all three ids, each with the given
// trigger_description, so a case can make any id look bound or unbound.
std::string bound_results(const char* one, const char* two, const char* three) {
    auto entry = [](const char* id, const char* trigger) {
        return std::string("('") + id + "', {'description': <'x'>, 'trigger_description': <'" +
               trigger + "'>})";
    };
    return "{'shortcuts': <@a(sa{sv}) [" + entry("vindara-capture-1", one) + ", " +
           entry("vindara-capture-2", two) + ", " + entry("vindara-capture-3", three) + "]>}";
}

// A non-zero Response or an unreadable answer from BindShortcuts gives Declined, while a D-Bus
// error from it gives Unavailable. An answer missing some ids gives Rejected, and any failure to
// get a session gives Unavailable. Keys listed before binding give AlreadyBound unless the listed
// trigger is none.
TEST(PortalShortcuts, OutcomeOfTheRegistration) {
    TestBus bus;
    struct Case {
        const char* what;
        FakeShortcutPortalScript script;
        State state;
    };
    // The script with BindShortcuts answered as `change` says.
    auto with_bind = [](auto change) {
        FakeShortcutPortalScript script;
        change(script.bind_shortcuts);
        return script;
    };
    FakeShortcutPortalScript listed;
    listed.listed_before =
        "[('vindara-capture-1', {'description': <'x'>, 'trigger_description': <'Ctrl+9'>})]";
    FakeShortcutPortalScript listed_without_keys;
    listed_without_keys.listed_before =
        "[('vindara-capture-1', {'description': <'x'>, 'trigger_description': <'none'>})]";
    FakeShortcutPortalScript without_interface;
    // The fake portal then offers no GlobalShortcuts interface at all.
    without_interface.global_shortcuts = false;
    FakeShortcutPortalScript session_refused;
    session_refused.create_session.response = 2;
    FakeShortcutPortalScript session_error;
    session_error.create_session.error_name = "org.freedesktop.portal.Error.Failed";
    FakeShortcutPortalScript session_without_handle;
    // CreateSession reports success but with empty results, so there is no session handle to use.
    session_without_handle.create_session.results = "@a{sv} {}";

    const Case cases[] = {
        {"every shortcut granted", {}, State::Bound},
        {"granted, keys listed before", listed, State::AlreadyBound},
        {"granted, listed without keys", listed_without_keys, State::Bound},
        {"the user cancelled", with_bind([](FakeShortcutAnswer& a) { a.response = 1; }),
         State::Declined},
        {"the interaction ended", with_bind([](FakeShortcutAnswer& a) { a.response = 2; }),
         State::Declined},
        {"an unreadable answer", with_bind([](FakeShortcutAnswer& a) {
             // An entry without trigger_description cannot be read, which counts as Declined
             // rather than Rejected.
             a.results = "{'shortcuts': <@a(sa{sv}) [('vindara-capture-1', {})]>}";
         }),
         State::Declined},
        {"a malformed Response", with_bind([](FakeShortcutAnswer& a) { a.body = "('nonsense',)"; }),
         State::Declined},
        {"BindShortcuts fails", with_bind([](FakeShortcutAnswer& a) {
             a.error_name = "org.freedesktop.portal.Error.Failed";
         }),
         State::Unavailable},
        {"two of three ids", with_bind([](FakeShortcutAnswer& a) {
             a.results =
                 "{'shortcuts': <@a(sa{sv}) [('vindara-capture-1', {'description': "
                 "<'x'>, 'trigger_description': <'Ctrl+9'>})]>}";
         }),
         State::Rejected},
        {"no shortcuts in the answer",
         with_bind([](FakeShortcutAnswer& a) { a.results = "@a{sv} {}"; }), State::Rejected},
        {"one of three with keys",
         with_bind([](FakeShortcutAnswer& a) { a.results = bound_results("none", "Ctrl+W", ""); }),
         State::Partial},
        {"no portal back-end for shortcuts", without_interface, State::Unavailable},
        {"CreateSession refused", session_refused, State::Unavailable},
        {"CreateSession fails", session_error, State::Unavailable},
        {"CreateSession without a session", session_without_handle, State::Unavailable},
    };
    for (const Case& c : cases) {
        FakeShortcutPortal portal(bus, c.script);
        auto handle = spawn_portal_shortcuts(kBindings);
        ASSERT_TRUE(handle) << c.what;
        EXPECT_EQ(wait_for_state(*handle, c.state), c.state) << c.what;
        handle.reset();
    }

    // Nothing owns the portal's name at all.
    auto handle = spawn_portal_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    EXPECT_EQ(wait_for_state(*handle, State::Unavailable), State::Unavailable);
}

// The Screen binding uses keyval 0xffff with modifier 4. It gets an entry with no
// preferred_trigger, and the state ends Partial.
TEST(PortalShortcuts, AsksForTheShortcutsInTheirOrder) {
    TestBus bus;
    FakeShortcutPortal portal(bus, {});
    auto handle =
        spawn_portal_shortcuts({{HotkeyAction::Region, 57, 5}, {HotkeyAction::Screen, 0xffff, 4}});
    ASSERT_TRUE(handle);
    // This portal gives each shortcut the keys proposed, and Delete has no
    // portal name to propose.
    ASSERT_EQ(wait_for_state(*handle, State::Partial), State::Partial);

    const auto calls = portal.calls();
    // Only the first four calls are checked; any later ones are ignored here.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, "Register");
    EXPECT_EQ(calls[0].arguments[0], "'dev.tormel.vindara'");
    EXPECT_EQ(calls[1].method, "CreateSession");
    // The shortcuts also travel with the session, which is where KDE's
    // portal takes them from.
    EXPECT_NE(calls[1].arguments[0].find("'shortcuts': <[('vindara-capture-1', {'description': "
                                         "<'Capture screenshot'>, 'preferred_trigger': "
                                         "<'CTRL+SHIFT+9'>}), ('vindara-capture-3'"),
              std::string::npos)
        << calls[1].arguments[0];
    EXPECT_EQ(calls[2].method, "ListShortcuts");
    EXPECT_EQ(calls[3].method, "BindShortcuts");
    // Ids follow the actions, not their positions: Region is capture-1 and Screen capture-3, with
    // no capture-2 since Window was not passed.
    EXPECT_EQ(calls[3].arguments[1],
              "[('vindara-capture-1', {'description': <'Capture screenshot'>, "
              "'preferred_trigger': <'CTRL+SHIFT+9'>}), "
              "('vindara-capture-3', {'description': <'Capture screen'>})]");
    // The third BindShortcuts argument is an empty string, the portal's parent window.
    EXPECT_EQ(calls[3].arguments[2], "''");
    // Every call is made on the one session this back-end created.
    const auto sessions = portal.open_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(calls[3].arguments[0], "objectpath '" + sessions[0] + "'");
}

// Only activations on our session, from the portal's own connection and for one of our three ids
// become events, in arrival order. A forged signal, another session's path, an unknown number and
// another id prefix are all dropped.
TEST(PortalShortcuts, PressesOfOurSessionFromThePortalAloneBecomeEvents) {
    TestBus bus;
    FakeShortcutPortal portal(bus, {});
    auto handle = spawn_portal_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Bound), State::Bound);
    const std::string session = portal.open_sessions().at(0);
    // The client's bus name is the sender of its BindShortcuts call, used to forge a signal that
    // did not come from the portal.
    const std::string client = portal.calls_of("BindShortcuts").at(0).sender;

    // Each of these is followed by a genuine press; only the genuine ones
    // may come through, in order.
    portal.spoof_activation(client, session, "vindara-capture-1");
    portal.activate(session, "vindara-capture-2");
    portal.activate("/org/freedesktop/portal/desktop/session/1_1/vndra_other", "vindara-capture-1");
    portal.activate(session, "vindara-capture-9");
    portal.activate(session, "other-app-capture-1");
    portal.activate(session, "vindara-capture-3");
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{119, 5, HotkeyAction::Window}));
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{115, 5, HotkeyAction::Screen}));
    EXPECT_EQ(next_event(*handle, 0ms), std::nullopt);
}

// The script offers version 2 of the interface, which has ConfigureShortcuts. All three triggers
// come back empty, none or Disabled, so nothing has keys and the state is Unconfigured. The
// back-end asks the desktop once, and the first press moves it to Bound without a second
// ConfigureShortcuts.
TEST(PortalShortcuts, UnconfiguredAsksTheDesktopOnceAndTurnsBoundAtTheFirstPress) {
    TestBus bus;
    FakeShortcutPortalScript script;
    script.version = 2;
    script.bind_shortcuts.results = bound_results("", " none ", "Disabled");
    FakeShortcutPortal portal(bus, script);
    auto handle = spawn_portal_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Unconfigured), State::Unconfigured);
    ASSERT_TRUE(portal.wait_for_calls("ConfigureShortcuts", 1));

    portal.activate(portal.open_sessions().at(0), "vindara-capture-1");
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{57, 5, HotkeyAction::Region}));
    EXPECT_EQ(current_state(*handle), State::Bound);
    EXPECT_EQ(portal.calls_of("ConfigureShortcuts").size(), 1u);
}

// Dropping the handle stops the back-end, which calls Close on the session object it created,
// leaving the fake portal with no open session.
TEST(PortalShortcuts, StoppingClosesTheSession) {
    TestBus bus;
    FakeShortcutPortal portal(bus, {});
    auto handle = spawn_portal_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Bound), State::Bound);
    const std::string session = portal.open_sessions().at(0);

    handle.reset();
    ASSERT_TRUE(portal.wait_for_calls("Close", 1));
    EXPECT_EQ(portal.calls_of("Close").at(0).object_path, session);
    EXPECT_TRUE(portal.open_sessions().empty());
}

// For each request in turn the fake portal never answers, yet stopping must finish within five
// seconds. The status is kept from before the reset and must still read Pending, so the stop
// published no outcome.
TEST(PortalShortcuts, AStopDoesNotWaitForARequestThatIsNeverAnswered) {
    TestBus bus;
    for (const char* pending : {"CreateSession", "BindShortcuts"}) {
        FakeShortcutPortalScript script;
        (std::string(pending) == "CreateSession" ? script.create_session : script.bind_shortcuts)
            .never_answer = true;
        FakeShortcutPortal portal(bus, script);
        auto handle = spawn_portal_shortcuts(kBindings);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(portal.wait_for_calls(pending, 1)) << pending;
        auto status = handle->status;

        // The portal would leave this request open for ever (a dialog the
        // user never answers): the stop must not wait for it.
        auto stopped = std::async(std::launch::async, [&handle] { handle.reset(); });
        ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << pending;
        // A stopped back-end publishes nothing more.
        EXPECT_EQ(status->load(), State::Pending) << pending;
        // Only when BindShortcuts was pending does a session exist that must be closed.
        if (std::string(pending) == "BindShortcuts") {
            ASSERT_TRUE(portal.wait_for_calls("Close", 1));
            EXPECT_TRUE(portal.open_sessions().empty());
        }
    }
}

}  // namespace
}  // namespace vindara
