/*
 * Tests the tray service against a private test bus, with a fake StatusNotifierWatcher standing in
 * for the panel. Each case starts the service, often through registered_tray, then inspects what
 * the watcher received or calls the item and its menu over the bus. Clicks come back to the test
 * as TrayMessage values that drain pulls off the handle. The later cases hold or refuse the
 * watcher's answers, or hold the session-bus lookup, to check that neither the caller nor a stop
 * waits on them.
 */
#include "menu_bar/tray_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "menu_bar/tray.h"
#include "support/bus_monitor.h"
#include "support/fake_tray_watcher.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::FakeTrayWatcher;

// has_theme_icon decides whether IconName carries icon_name or is left empty. The first test
// expects only the 1-by-1 pixmap in IconPixmap, so the second pixmap, 2 by 1 with no bytes, is not
// published.
TrayItemLook test_look(bool has_theme_icon) {
    TrayItemLook look;
    look.title_text = "Vindara 1.0.2";
    look.icon_name = "dev.tormel.vindara-tray";
    look.icon_theme_path = "/usr/share/icons";
    look.pixmaps = {{1, 1, {0xff, 0x10, 0x20, 0x30}}, {2, 1, {}}};
    look.has_theme_icon = has_theme_icon;
    return look;
}

// With no entries, the display submenu has no children; the menu test supplies two displays
// instead.
TrayDisplaySource no_displays() {
    return [] { return std::vector<TrayDisplayEntry>{}; };
}

// Asks the bus daemon itself over a fresh connection, so the answer does not depend on the
// service's own connection. A failed connect or call counts as not owned. The connection is closed
// before returning so that it does not linger on the bus between checks.
bool name_has_owner(const testing::TestBus& bus, const std::string& name) {
    auto connection = bus.connect();
    if (!connection) return false;
    GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean owned = false;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
    return owned;
}

// Prints without type annotations, so strings appear single-quoted, for example 'Active', and
// integers appear bare, as in the expected texts below.
std::string print(GVariant* value) {
    return GCharPtr::adopt(g_variant_print(value, false)).text();
}

// Returns none both when the watcher has no properties yet and when the item lacks the named
// property. Otherwise it returns the printed value for a textual comparison.
std::optional<std::string> property(const FakeTrayWatcher& watcher, const char* name) {
    auto all = watcher.item_properties();
    if (!all) return std::nullopt;
    GVariantPtr value = GVariantPtr::adopt(g_variant_lookup_value(all->get(), name, nullptr));
    if (!value) return std::nullopt;
    return print(value.get());
}

// Starts the service and runs the main loop until a watcher has taken the
// item; none when it did not.
std::unique_ptr<TrayHandle> registered_tray(const AppSettings& settings, TrayItemLook look,
                                            TrayDisplaySource displays) {
    // A start that fails outright, or a watcher that never takes the item within 10 seconds, both
    // yield nullptr, which the tests turn into an ASSERT failure.
    auto tray = start_tray_service(settings, std::move(look), std::move(displays));
    if (!tray) return nullptr;
    if (!testing::run_main_loop_until([&] { return (*tray)->service_running(); }, 10s))
        return nullptr;
    return std::move(*tray);
}

// Pulls until try_receive comes back empty, keeping the order in which the service queued the
// messages.
std::vector<TrayMessage> drain(TrayHandle& tray) {
    std::vector<TrayMessage> messages;
    while (auto message = tray.try_receive()) messages.push_back(*message);
    return messages;
}

class TrayServiceTest : public ::testing::Test {
  protected:
    // Every call opens a suite under a new name, tray-service-0, tray-service-1 and so on, while
    // all of them use the same file. Two trays in one test therefore get separate suites over one
    // settings file.
    AppSettings settings() {
        return open_settings_suite("tray-service-" + std::to_string(count_++),
                                   home_.config_home() / "vindara" / "settings.json");
    }
    testing::TempHome home_;
    testing::TestBus bus_;
    int count_ = 0;
};

TEST_F(TrayServiceTest, RegistersUnderItsOwnNameAndPublishesTheItem) {
    FakeTrayWatcher watcher(bus_);
    auto tray = registered_tray(settings(), test_look(false), no_displays());
    ASSERT_TRUE(tray);

    auto registrations = watcher.registrations();
    ASSERT_EQ(registrations.size(), 1u);
    // The bus name carries this process's pid, then a dash and a part that is only checked for
    // being present.
    std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
    EXPECT_TRUE(registrations[0].service.starts_with(prefix)) << registrations[0].service;

    EXPECT_EQ(property(watcher, "Id"), "'dev.tormel.vindara'");
    EXPECT_EQ(property(watcher, "Title"), "'Vindara'");
    EXPECT_EQ(property(watcher, "Status"), "'Active'");
    EXPECT_EQ(property(watcher, "Category"), "'ApplicationStatus'");
    EXPECT_EQ(property(watcher, "WindowId"), "0");
    EXPECT_EQ(property(watcher, "Menu"), "'/MenuBar'");
    // No theme icon but a pixmap: the pixmap stands in, the tooltip keeps the name.
    EXPECT_EQ(property(watcher, "IconName"), "''");
    EXPECT_EQ(property(watcher, "IconPixmap"), "[(1, 1, [0xff, 0x10, 0x20, 0x30])]");
    EXPECT_EQ(property(watcher, "ToolTip"),
              "('dev.tormel.vindara-tray', [(1, 1, [0xff, 0x10, 0x20, 0x30])], "
              "'Vindara 1.0.2', '')");
    EXPECT_EQ(property(watcher, "AttentionIconPixmap"), "[]");

    // The name is copied before the reset, because the handle is what keeps the registration
    // alive.
    std::string name = registrations[0].service;
    EXPECT_TRUE(name_has_owner(bus_, name));
    // Destroying the handle stops the service, and the bus then reports the name as unowned.
    tray.reset();
    EXPECT_FALSE(name_has_owner(bus_, name)) << "stopping takes the item off the bus";
}

TEST_F(TrayServiceTest, ClicksAndScrollsBecomeMessagesInOrder) {
    FakeTrayWatcher watcher(bus_);
    auto tray = registered_tray(settings(), test_look(true), no_displays());
    ASSERT_TRUE(tray);
    // With a theme icon, IconName carries the icon name instead of the empty string seen in the
    // first test.
    EXPECT_EQ(property(watcher, "IconName"), "'dev.tormel.vindara-tray'");

    const char* item = "org.kde.StatusNotifierItem";
    // The six calls go in a fixed order, and drain later checks that the queued messages follow
    // that same order.
    ASSERT_TRUE(watcher.call_item("/StatusNotifierItem", item, "Scroll",
                                  g_variant_new("(is)", 0, "vertical")));
    ASSERT_TRUE(watcher.call_item("/StatusNotifierItem", item, "Scroll",
                                  g_variant_new("(is)", 1, "horizontal")));
    ASSERT_TRUE(watcher.call_item("/StatusNotifierItem", item, "Scroll",
                                  g_variant_new("(is)", -1, "horizontal")));
    ASSERT_TRUE(
        watcher.call_item("/StatusNotifierItem", item, "Activate", g_variant_new("(ii)", 10, 10)));
    ASSERT_TRUE(watcher.call_item("/StatusNotifierItem", item, "SecondaryActivate",
                                  g_variant_new("(ii)", 10, 10)));
    auto context_menu = watcher.call_item("/StatusNotifierItem", item, "ContextMenu",
                                          g_variant_new("(ii)", 10, 10));
    // ContextMenu is answered with an error rather than ignored, so the panel falls back to the
    // exported menu.
    ASSERT_FALSE(context_menu.has_value());
    EXPECT_NE(context_menu.error().message.find("NotSupported"), std::string::npos);

    EXPECT_EQ(drain(*tray),
              (std::vector<TrayMessage>{TrayAction{MenuAction::CaptureRegion},
                                        TrayAction{MenuAction::CaptureRegion}, TrayQuit{}}));
}

TEST_F(TrayServiceTest, MenuAnswersBothMethodFamiliesAndFollowsUpdates) {
    FakeTrayWatcher watcher(bus_);
    auto tray = registered_tray(settings(), test_look(true), [] {
        return std::vector<TrayDisplayEntry>{{"412", 1}, {"415", 2}};
    });
    ASSERT_TRUE(tray);
    // Eleven entries with the two displays given here; the autolaunch test counts eleven with no
    // displays after an update.
    EXPECT_EQ(tray->menu_entry_count(), 11u);

    auto layout = [&] {
        // An empty, null-terminated property list with depth -1 asks for every property of the
        // whole tree.
        const char* none[] = {nullptr};
        auto reply = watcher.call_menu("GetLayout", g_variant_new("(ii^as)", 0, -1, none));
        EXPECT_TRUE(reply.has_value());
        return reply ? print(reply->get()) : std::string();
    };
    std::string before = layout();
    EXPECT_NE(before.find("'label': <'Copy Last Screenshot'>, 'enabled': <false>"),
              std::string::npos)
        << before;
    EXPECT_EQ(before.find("Set Up Shortcuts"), std::string::npos);
    EXPECT_NE(before.find("'children-display': <'submenu'>"), std::string::npos);
    // The reply opens with the layout revision, 1 before any update, and then the root item with
    // id 0.
    EXPECT_TRUE(before.starts_with("(1, (0,")) << before;

    // Plasma's family: AboutToShow then Event; the region item is id 1.
    auto about = watcher.call_menu("AboutToShow", g_variant_new("(i)", 0));
    ASSERT_TRUE(about.has_value());
    // false tells the panel that the menu needs no refresh before it is shown.
    EXPECT_EQ(print(about->get()), "(false,)");
    ASSERT_TRUE(watcher.call_menu(
        "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u)));
    // Hovering is not a click.
    ASSERT_TRUE(watcher.call_menu(
        "Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u)));
    // An event for an id the menu does not have is refused with an error.
    EXPECT_FALSE(watcher.call_menu(
        "Event", g_variant_new("(isvu)", 999, "clicked", g_variant_new_int32(0), 0u)));

    // The xfce family: AboutToShowGroup then EventGroup. Ids 5 and 6 are the
    // display submenu's children (region 1, window 2, screen 3, submenu 4).
    auto group = watcher.call_menu("AboutToShowGroup", g_variant_new_parsed("([0, 4, 999],)"));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(print(group->get()), "([], [999])");
    // Id 998 does not exist and is reported, while ids 6 and 2 in the same group are still
    // handled.
    auto events = watcher.call_menu(
        "EventGroup",
        g_variant_new_parsed("([(6, 'clicked', <0>, uint32 0), (998, 'clicked', <0>, uint32 0),"
                             " (2, 'clicked', <0>, uint32 0)],)"));
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(print(events->get()), "([998],)");

    // The hover produced nothing. Id 6, the second child of the display submenu, maps to the
    // display entry {"415", 2} and arrives as TrayCaptureDisplay{2}.
    EXPECT_EQ(drain(*tray), (std::vector<TrayMessage>{TrayAction{MenuAction::CaptureRegion},
                                                      TrayCaptureDisplay{2},
                                                      TrayAction{MenuAction::CaptureWindow}}));

    // The update is handed to the tray thread; the host sees it once taken.
    tray->update_menu(true, true);
    std::string after;
    // The layout is fetched repeatedly while the main loop turns, until the revision reaches 2,
    // which shows the update was taken on the tray thread.
    EXPECT_TRUE(testing::run_main_loop_until([&] {
        after = layout();
        return after.starts_with("(2, (0,");
    }));
    EXPECT_NE(after.find("'label': <'Copy Last Screenshot'>, 'enabled': <true>"),
              std::string::npos);
    EXPECT_NE(after.find("Set Up Shortcuts"), std::string::npos);
}

TEST_F(TrayServiceTest, RegistersAgainWithAWatcherThatTakesOver) {
    auto first = std::make_unique<FakeTrayWatcher>(bus_);
    auto tray = registered_tray(settings(), test_look(true), no_displays());
    ASSERT_TRUE(tray);
    std::string service = first->registrations().at(0).service;
    // Dropping the first watcher leaves the item without a host, so the item must notice the next
    // watcher by itself.
    first.reset();

    FakeTrayWatcher second(bus_);
    // No call from the test triggers this registration; the item registers with the new watcher on
    // its own.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !second.registrations().empty(); }, 10s));
    // The item keeps the bus name it took at the start rather than requesting a new one.
    EXPECT_EQ(second.registrations().at(0).service, service);
    EXPECT_EQ(property(second, "Id"), "'dev.tormel.vindara'");
}

// What the bus sees from the item: its name taken, the watcher's owner asked
// and the item registered under that name, in that order.
TEST_F(TrayServiceTest, TakesItsNameAsksTheWatcherAndRegistersInOrder) {
    FakeTrayWatcher watcher(bus_);
    // The monitor sees only calls matching these rules, and these may also come from the fake
    // watcher or other clients.
    testing::BusMonitor monitor(bus_, {"type='method_call',member='RequestName'",
                                       "type='method_call',member='GetNameOwner'",
                                       "type='method_call',member='RegisterStatusNotifierItem'"});
    auto tray = registered_tray(settings(), test_look(true), no_displays());
    ASSERT_TRUE(tray);
    const std::string name = watcher.registrations().at(0).service;
    // Only calls whose member or printed body mentions StatusNotifier are kept, which leaves out
    // the RequestName calls the fake watcher makes for its own name.
    auto ours = [](const std::vector<testing::MonitoredMessage>& messages) {
        std::vector<std::string> seen;
        for (const auto& message : messages) {
            std::string call = message.member + (message.body ? print(message.body.get()) : "");
            if (call.find("StatusNotifier") != std::string::npos) seen.push_back(call);
        }
        return seen;
    };
    ASSERT_TRUE(
        monitor.wait_for([&](const auto& messages) { return ours(messages).size() >= 3; }, 10s));
    std::vector<std::string> seen = ours(monitor.messages());
    // Only the first three matters, since later calls of the same kinds may follow.
    seen.resize(3);
    // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE, so the request fails at once if the name is taken
    // instead of waiting in the queue.
    EXPECT_EQ(seen, (std::vector<std::string>{"RequestName('" + name + "', 4)",
                                              "GetNameOwner('org.kde.StatusNotifierWatcher',)",
                                              "RegisterStatusNotifierItem('" + name + "',)"}));
}

// A panel that holds its answer (busy or hung) holds neither the caller nor
// the tray thread: the main loop keeps turning, the menu answers, the item is
// taken once the answer comes, and stopping does not wait for the panel.
TEST_F(TrayServiceTest, APanelThatHoldsItsAnswerHoldsNothingUp) {
    FakeTrayWatcher watcher(bus_);
    // From now on, the watcher keeps each RegisterStatusNotifierItem call unanswered until
    // release_held.
    watcher.hold_registrations();
    auto tray = start_tray_service(settings(), test_look(true), no_displays());
    ASSERT_TRUE(tray.has_value()) << tray.error().message;
    ASSERT_TRUE(testing::run_main_loop_until([&] { return watcher.held_count() == 1; }, 10s));
    // While the answer is held, the item is neither running nor failed, yet its menu is already
    // built.
    EXPECT_FALSE((*tray)->service_running());
    EXPECT_FALSE((*tray)->registration_failed());
    EXPECT_GT((*tray)->menu_entry_count(), 0u);
    watcher.release_held();
    ASSERT_TRUE(testing::run_main_loop_until([&] { return (*tray)->service_running(); }, 10s));

    watcher.hold_registrations();
    // A second tray is started while the first is still registered with the same watcher.
    auto held = start_tray_service(settings(), test_look(true), no_displays());
    ASSERT_TRUE(held.has_value()) << held.error().message;
    ASSERT_TRUE(testing::run_main_loop_until([&] { return watcher.held_count() == 1; }, 10s));
    // The held tray has already taken its bus name before the watcher answers.
    const std::string name = watcher.registrations().back().service;
    EXPECT_TRUE(name_has_owner(bus_, name));
    // Stopping returns while the watcher still holds the registration call.
    held->reset();
    EXPECT_FALSE(name_has_owner(bus_, name)) << "stopping takes the held item off the bus";
    // Stopping the held tray leaves the first, registered tray running.
    EXPECT_TRUE((*tray)->service_running());
}

// Where no bus is named, GLib finds the session bus by starting dbus-launch,
// which may take its time. Meanwhile the main thread hands the tray updates
// and counts its menu without waiting, and stops a tray without waiting for
// the lookup; once the bus is named, the item registers there and shows the
// latest update.
TEST_F(TrayServiceTest, StartingTheSessionBusHoldsUpNeitherUpdatesNorAStop) {
    // Changes made through env last only as long as it does.
    testing::ScopedEnv env;
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    // With no bus address but a DISPLAY, GLib autolaunches dbus-launch to find the session bus.
    env.set("DISPLAY", ":vindara-autolaunch");
    testing::StubPrograms stubs;
    // As dbus-launch --binary-syntax answers: the address, then a NUL.
    stubs.add_held("dbus-launch", bus_.address() + std::string(1, '\0'));
    FakeTrayWatcher watcher(bus_);
    ::testing::internal::CaptureStderr();

    auto tray = start_tray_service(settings(), test_look(true), no_displays());
    ASSERT_TRUE(tray.has_value()) << tray.error().message;
    // One call to the stub shows that the tray's lookup has begun. The update and the count below
    // must return while the lookup is still blocked.
    ASSERT_EQ(stubs.wait_for_calls(1, 30s).size(), 1u) << "the bus was not looked for";
    (*tray)->update_menu(true, true);
    EXPECT_EQ((*tray)->menu_entry_count(), 11u);

    auto stopped = start_tray_service(settings(), test_look(true), no_displays());
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
    // The second tray is stopped while its own lookup is still blocked in the stub.
    ASSERT_EQ(stubs.wait_for_calls(2, 30s).size(), 2u);
    stopped->reset();

    stubs.release_held();
    ASSERT_TRUE(testing::run_main_loop_until([&] { return (*tray)->service_running(); }, 30s));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // The captured standard error must not contain a registration failure from either tray.
    EXPECT_EQ(lines.find("registration failed"), std::string::npos) << lines;
    // Only the first tray registered; the one that was stopped during its lookup never appears.
    ASSERT_EQ(watcher.registrations().size(), 1u);
    const char* none[] = {nullptr};
    auto layout = watcher.call_menu("GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    ASSERT_TRUE(layout.has_value());
    const std::string shown = print(layout->get());
    // Revision 2 shows that the update made before the bus was found is the one the item
    // publishes.
    EXPECT_TRUE(shown.starts_with("(2, (0,")) << shown;
    EXPECT_NE(shown.find("Set Up Shortcuts"), std::string::npos) << shown;
}

// Without a watcher the item is still served; each refresh after a failure
// asks again without waiting and says so once, and a watcher that appears
// later takes the item by itself, under the name taken at the start.
TEST_F(TrayServiceTest, WithoutAWatcherEachRefreshFailsOnceUntilOneAppears) {
    testing::BusMonitor monitor(bus_, {"type='method_call',member='RequestName'"});
    TrayController controller = make_tray_controller(settings());
    // True only once the controller has a tray and that tray reports a failed registration.
    auto failed = [&] { return controller.tray && controller.tray->registration_failed(); };
    const std::string line =
        "Vindara: tray registration failed: no StatusNotifierWatcher on the "
        "session bus\n";
    ::testing::internal::CaptureStderr();
    refresh_tray_visibility(controller);
    ASSERT_TRUE(controller.tray);
    ASSERT_TRUE(testing::run_main_loop_until(failed, 10s));
    refresh_tray_visibility(controller);
    // Refreshing clears the failure right away and asks the bus again without waiting for the
    // answer.
    EXPECT_FALSE(failed()) << "the refresh asks again";
    ASSERT_TRUE(testing::run_main_loop_until(failed, 10s));
    std::string lines = ::testing::internal::GetCapturedStderr();
    // Each failure writes its line exactly once, so two failures give exactly two lines.
    EXPECT_EQ(lines, line + line);
    EXPECT_FALSE(controller.tray->service_running());

    FakeTrayWatcher watcher(bus_);
    ASSERT_TRUE(
        testing::run_main_loop_until([&] { return controller.tray->service_running(); }, 10s));
    ASSERT_EQ(watcher.registrations().size(), 1u);
    const std::string name = watcher.registrations()[0].service;
    EXPECT_EQ(property(watcher, "Id"), "'dev.tormel.vindara'");
    // Only RequestName calls naming the item's bus name are counted. One such call shows that the
    // name was not requested again when the watcher appeared.
    std::size_t requests = 0;
    for (const auto& message : monitor.calls("RequestName"))
        if (message.body && print(message.body.get()).find(name) != std::string::npos) ++requests;
    EXPECT_EQ(requests, 1u);

    // A refused registration is a failure too.
    settings_set_string(controller.settings, "showTrayIcon", "false");
    refresh_tray_visibility(controller);
    // With showTrayIcon false, the refresh drops the tray entirely.
    EXPECT_FALSE(controller.tray);
    watcher.refuse_registrations();
    settings_set_string(controller.settings, "showTrayIcon", "true");
    ::testing::internal::CaptureStderr();
    refresh_tray_visibility(controller);
    ASSERT_TRUE(testing::run_main_loop_until(failed, 10s));
    lines = ::testing::internal::GetCapturedStderr();
    // A refusal is reported with the D-Bus error name and its message after the same prefix.
    EXPECT_TRUE(
        lines.starts_with("Vindara: tray registration failed: "
                          "org.freedesktop.DBus.Error.Failed: "))
        << lines;
}

}  // namespace
}  // namespace vindara
