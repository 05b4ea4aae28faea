#pragma once
// A stand-in for Plasma's on-screen display on a TestBus: it owns the name
// org.kde.plasmashell and serves org.kde.osdService at /org/kde/osdService
// with the real showText(s icon, s text) method, logs every call, and can be
// told to answer with a D-Bus error or to hold its answers, as a busy or hung
// plasmashell does. It answers from a thread of its own, so code under test
// may call it synchronously from the main thread.

#include <gio/gio.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/scoped_env.h"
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

    // Every showText from now on is logged but not answered until
    // release_held(); the fake answers what it still holds with an error
    // when it goes.
    void hold_calls();
    std::size_t held_count() const;
    // Stops holding and answers every held call as scripted now.
    void release_held();

  private:
    static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);

    // Answers as scripted (the caller holds no lock).
    void answer(GDBusMethodInvocation* invocation, const std::string& failure);

    mutable std::mutex mutex_;
    std::string failure_;
    bool hold_ = false;
    std::vector<GDBusMethodInvocation*> held_;
};

// Makes the process a KDE session with no display: notices then go to
// Plasma's on-screen display alone, where a FakePlasmaOsd reads them.
void use_kde_session_without_display(ScopedEnv& env);

}  // namespace vindara::testing
