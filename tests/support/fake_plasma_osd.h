#pragma once
// A stand-in for Plasma's on-screen display on a TestBus: it owns the name
// org.kde.plasmashell and serves org.kde.osdService at /org/kde/osdService
// with the real showText(s icon, s text) method, logs every call, and can be
// told to answer with a D-Bus error. It answers from a thread of its own, so
// code under test may call it synchronously from the main thread.

#include <gio/gio.h>

#include <mutex>
#include <string>

#include "support/fake_service.h"
#include "support/test_bus.h"

namespace vindara::testing {

struct PlasmaOsdCall {
    std::string icon;
    std::string text;
    bool operator==(const PlasmaOsdCall&) const = default;
};

class FakePlasmaOsd : public FakeBusService<PlasmaOsdCall> {
  public:
    using Call = PlasmaOsdCall;

    // Throws std::runtime_error when the service cannot be set up.
    explicit FakePlasmaOsd(const TestBus& bus);
    ~FakePlasmaOsd();

    // Every showText from now on is logged and answered with this error.
    void fail_calls(std::string error_name = "org.freedesktop.DBus.Error.Failed");

  private:
    static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);

    mutable std::mutex mutex_;
    std::string failure_;
};

}  // namespace vindara::testing
