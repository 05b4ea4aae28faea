#pragma once
// A stand-in for Plasma's on-screen display on a TestBus: it owns the name
// org.kde.plasmashell and serves org.kde.osdService at /org/kde/osdService
// with the real showText(s icon, s text) method, logs every call, and can be
// told to answer with a D-Bus error. It answers from a thread of its own, so
// code under test may call it synchronously from the main thread.

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/test_bus.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

class FakePlasmaOsd {
  public:
    struct Call {
        std::string icon;
        std::string text;
        bool operator==(const Call&) const = default;
    };

    // Throws std::runtime_error when the service cannot be set up.
    explicit FakePlasmaOsd(const TestBus& bus);
    ~FakePlasmaOsd();
    FakePlasmaOsd(const FakePlasmaOsd&) = delete;
    FakePlasmaOsd& operator=(const FakePlasmaOsd&) = delete;

    // Every showText from now on is logged and answered with this error.
    void fail_calls(std::string error_name = "org.freedesktop.DBus.Error.Failed");

    std::vector<Call> calls() const;

  private:
    std::string serve(const TestBus& bus);
    void finish();
    static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::string failure_;

    GObjectPtr<GDBusConnection> connection_;
    guint registration_ = 0;
    ServiceThread service_;
};

}  // namespace vindara::testing
