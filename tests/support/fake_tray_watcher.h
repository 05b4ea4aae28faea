#pragma once
// A stand-in for a panel's org.kde.StatusNotifierWatcher on a TestBus: it owns
// the watcher's name, serves RegisterStatusNotifierItem(s) at
// /StatusNotifierWatcher as a panel does (the item is named by a bus name, or
// by an object path of the caller), logs every registration with its sender,
// and can be told to refuse or to hold its answers, as a busy or hung panel
// does. Items are then reached like a host reaches them,
// through call_item() and call_menu() from the fake's other client, as the
// panel's host would.

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/test_bus.h"
#include "utilities/glib_ptr.h"
#include "utilities/result.h"

namespace vindara::testing {

struct TrayRegistration {
    std::string method;   // RegisterStatusNotifierItem
    std::string service;  // as given
    std::string sender;   // the caller's unique name
};

class FakeTrayWatcher : public FakeBusService<TrayRegistration> {
  public:
    using Registration = TrayRegistration;

    // Throws std::runtime_error when the service cannot be set up.
    explicit FakeTrayWatcher(const TestBus& bus);
    ~FakeTrayWatcher();

    // Every registration from now on is logged and answered with this error.
    void refuse_registrations(std::string error_name = "org.freedesktop.DBus.Error.Failed");

    // Every registration from now on is logged but not answered until
    // release_held(); the fake answers what it still holds with an error when
    // it goes.
    void hold_registrations();
    std::size_t held_count() const;
    // Stops holding and answers every held registration as scripted now.
    void release_held();

    std::vector<Registration> registrations() const { return calls(); }

    // Calls `method` on the last registered item's object (`path`, `interface`)
    // and waits for the answer.
    Result<GVariantPtr> call_item(const std::string& path, const std::string& interface,
                                  const std::string& method, GVariant* parameters) const;
    // org.freedesktop.DBus.Properties.GetAll of the item, as a{sv}.
    Result<GVariantPtr> item_properties() const;
    // A com.canonical.dbusmenu method on /MenuBar.
    Result<GVariantPtr> call_menu(const std::string& method, GVariant* parameters) const;

  private:
    static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);

    // Answers as scripted (the caller holds no lock).
    static void answer(GDBusMethodInvocation* invocation, const std::string& refusal);

    mutable std::mutex mutex_;
    std::string refusal_;
    bool hold_ = false;
    std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace vindara::testing
