// The main of every test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Every test program starts from the same environment on any machine: the
// caller's desktop session (its display, bus and runtime folder, and what it
// says the desktop is) is out of reach. A test that needs one of them makes
// its own (TestDisplay, TestBus, TempHome, a DesktopSession). The bus address
// names nothing, so a test that forgot its TestBus fails to connect instead
// of reaching the caller's bus, or one GIO would start on the test's private
// X server and lose, ending the test, when that server stops.
void leave_the_callers_session() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
        unsetenv(name);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus", 1);
}

}  // namespace

int main(int argc, char** argv) {
    leave_the_callers_session();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
