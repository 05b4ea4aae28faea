// The real tray host fixture: a StatusNotifierItem registered with it is
// read by the host and shown in the panel, and a click on it reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/fake_service.h"
#include "support/real_tray_host.h"

namespace vindara::testing {
namespace {

// Introspection data for the item's one interface. GDBus checks incoming calls and property reads
// against it, so only these properties and methods reach the handlers below.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
 </interface>
</node>)xml";

// The icon's colour as 0xRRGGBB. It is written into every pixel of the pixmap and looked for among
// the panel's pixels.
constexpr std::uint32_t kIconRgb = 0xE01B24;
// Side length of the square icon, in pixels.
constexpr int kIconSide = 22;

// A minimal item on a connection of its own, logging what the host does.
class TestItem {
  public:
    // Connecting and registering happen in the service thread's start function, which returns the
    // error text on failure and an empty string once the object is registered. The second function
    // unregisters the object before closing the connection.
    explicit TestItem(const TestBus& bus) : node_(parse_introspection(kItemXml)) {
        thread_.start(
            "test-sni-item",
            [this, &bus]() -> std::string {
                auto connection = bus.connect();
                if (!connection) return connection.error().message;
                connection_ = std::move(*connection);
                static const GDBusInterfaceVTable vtable = {
                    &TestItem::on_call, &TestItem::on_get, nullptr, {}};
                GErrorHolder error;
                object_ = g_dbus_connection_register_object(
                    connection_.get(), "/StatusNotifierItem", node_->interfaces[0], &vtable, this,
                    nullptr, error.out());
                if (object_ == 0) return error.message();
                // The unique name is what the test hands to the watcher, with the object at
                // /StatusNotifierItem.
                name_ = g_dbus_connection_get_unique_name(connection_.get());
                return "";
            },
            [this] {
                if (object_ != 0) g_dbus_connection_unregister_object(connection_.get(), object_);
                if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
            });
    }

    const std::string& name() const { return name_; }
    // The handlers log on the service thread while the test reads, hence the mutex and the copy.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    bool logged(const std::string& entry) const {
        const auto entries = log();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }

  private:
    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
        // Every method is logged by name and answered with an empty reply.
        static_cast<TestItem*>(data)->note(method);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError**, gpointer data) {
        // Every read is logged, so a test can see which properties the host asked for.
        static_cast<TestItem*>(data)->note(std::string("get ") + property);
        const std::string name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("vindara-test-item");
        if (name == "Title") return g_variant_new_string("Vindara test item");
        if (name == "Status") return g_variant_new_string("Active");
        // An empty icon name, so the pixmap is the only icon this item offers.
        if (name == "IconName") return g_variant_new_string("");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // One square icon, ARGB in network byte order.
        std::vector<std::uint8_t> pixels;
        // Any other property, which the interface leaves as only IconPixmap, gets one 22 by 22
        // image. That is 484 pixels of 4 bytes each (0xff, then 0xE0, 0x1B, 0x24), 1936 bytes in
        // all.
        for (int i = 0; i < kIconSide * kIconSide; ++i) {
            pixels.insert(pixels.end(), {0xff, static_cast<std::uint8_t>(kIconRgb >> 16),
                                         static_cast<std::uint8_t>(kIconRgb >> 8),
                                         static_cast<std::uint8_t>(kIconRgb)});
        }
        GVariantBuilder icons;
        g_variant_builder_init(&icons, G_VARIANT_TYPE("a(iiay)"));
        // g_variant_new_fixed_array copies the pixels, so the local vector may go away after this
        // call.
        g_variant_builder_add(
            &icons, "(ii@ay)", kIconSide, kIconSide,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1));
        return g_variant_builder_end(&icons);
    }

    NodeInfoPtr node_;
    ServiceThread thread_;
    GObjectPtr<GDBusConnection> connection_;
    guint object_ = 0;
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// Where the icon's colour shows in the panel's tray end, if anywhere.
std::optional<std::pair<int, int>> find_icon(TestDisplay& display) {
    // Scans rows 2, 6, 10 and so on below the panel height; each row runs leftwards in steps of 4,
    // from two pixels inside the right edge across 198 pixels. On a 1280-wide display that is x
    // from 1278 down to 1082. A step of 4 is well under the 22-pixel icon, so a whole icon inside
    // that band is hit. Only an exact colour match counts, and the first match is the topmost,
    // then rightmost.
    for (int y = 2; y < RealTrayHost::kPanelHeight; y += 4) {
        for (int x = display.width() - 2; x > display.width() - 200; x -= 4) {
            if (display.pixel(x, y) == kIconRgb) return std::pair{x, y};
        }
    }
    return std::nullopt;
}

TEST(RealTrayHostTest, AnItemIsShownAndAClickReachesIt) {
    DesktopSession session;
    RealTrayHost tray(session);
    TestItem item(session.bus());

    GErrorHolder error;
    // The item is registered by its unique name alone.
    auto registered = GVariantPtr::adopt(g_dbus_connection_call_sync(
        session.connection(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
        g_variant_new("(s)", item.name().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        error.out()));
    ASSERT_TRUE(registered) << error.message();
    // Entries are matched by prefix rather than equality, so an entry that adds text after the
    // name still counts.
    EXPECT_TRUE(wait_until(std::chrono::seconds(10), [&] {
        const auto items = tray.registered_items();
        return std::any_of(items.begin(), items.end(), [&](const std::string& entry) {
            return entry.starts_with(item.name());
        });
    }));

    std::optional<std::pair<int, int>> icon;
    // icon is assigned inside the check, so after the wait it holds the position found. On
    // failure, the message lists what the host read from the item.
    ASSERT_TRUE(wait_until(std::chrono::seconds(10),
                           [&] { return (icon = find_icon(tray.display())).has_value(); }))
        << "the icon never showed; the item was asked for: "
        << ::testing::PrintToString(item.log());
    // Shows that the host took the icon from the pixmap.
    EXPECT_TRUE(item.logged("get IconPixmap"));

    auto& display = tray.display();
    // Clicks button 1 at the found pixel, which lies inside the icon.
    ASSERT_TRUE(display.move_pointer(icon->first, icon->second));
    ASSERT_TRUE(display.press_button(1));
    ASSERT_TRUE(display.release_button(1));
    // The host must pass the click on as an Activate call to the item.
    EXPECT_TRUE(wait_until(std::chrono::seconds(10), [&] { return item.logged("Activate"); }))
        << ::testing::PrintToString(item.log());
}

}  // namespace
}  // namespace vindara::testing
