// A shortcut reported again while its key is held is no new press, however
// the service tells the end of a hold.
#include "hotkey/shortcut_holds.h"

#include <gtest/gtest.h>

#include <vector>

namespace vindara {
namespace {

using namespace std::chrono_literals;

// activated returns whether an activation starts a new press, and deactivated records a release.
// Each case feeds its signals in order to a fresh tracker. Without releases, repeats close
// together are one hold, and 2000 ms is far enough apart to count again. After any release has
// been seen, a hold lasts until its own release however long. Holds are kept per action.
TEST(ShortcutHolds, AKeyHeldDownIsOnePress) {
    using Action = HotkeyAction;
    struct Signal {
        bool activated;  // else deactivated
        Action action;
        std::chrono::milliseconds at;
    };
    struct Case {
        const char* name;
        std::vector<Signal> signals;
        std::vector<bool> new_presses;  // one per activation, in order
    };
    const Case cases[] = {
        {"repeats of a held key until its release, as KDE sends them",
         {{true, Action::Region, 0ms},
          {true, Action::Region, 600ms},
          {true, Action::Region, 640ms},
          {false, Action::Region, 700ms},
          {true, Action::Region, 900ms}},
         {true, false, false, true}},
        {"once releases come, a hold lasts until its release however long",
         {{true, Action::Window, 0ms},
          {false, Action::Window, 80ms},
          {true, Action::Region, 100ms},
          {true, Action::Region, 5000ms},
          {false, Action::Region, 5100ms},
          {true, Action::Region, 5200ms}},
         {true, true, false, true}},
        {"taps in quick succession with their releases",
         {{true, Action::Screen, 0ms},
          {false, Action::Screen, 50ms},
          {true, Action::Screen, 120ms},
          {false, Action::Screen, 170ms}},
         {true, true}},
        {"a service that never tells releases: repeats close together are one hold",
         {{true, Action::Region, 0ms},
          {true, Action::Region, 660ms},
          {true, Action::Region, 700ms},
          {true, Action::Region, 2000ms}},
         {true, false, false, true}},
        {"another shortcut pressed during a hold is its own press",
         {{true, Action::Region, 0ms},
          {true, Action::Screen, 100ms},
          {true, Action::Region, 600ms},
          {true, Action::Screen, 640ms}},
         {true, true, false, false}},
    };
    // One start time with fixed offsets makes every timestamp exact, so the outcome does not
    // depend on how fast the test runs.
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        ShortcutHolds holds;
        std::vector<bool> seen;
        for (const Signal& signal : c.signals) {
            if (signal.activated)
                seen.push_back(holds.activated(signal.action, start + signal.at));
            else
                holds.deactivated(signal.action);
        }
        EXPECT_EQ(seen, c.new_presses) << c.name;
    }
}

}  // namespace
}  // namespace vindara
