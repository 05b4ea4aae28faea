#pragma once
// A permission probe whose answer the test sets, counting the questions and
// the requests to open the settings.

#include <atomic>

#include "onboarding/flow.h"

namespace vindara {

class ScriptedProbe final : public CapturePermissionProbe {
  public:
    explicit ScriptedProbe(bool ready_at_first) : ready(ready_at_first) {}
    bool permission_is_ready() override {
        ++questions;
        return ready;
    }
    void open_permission_settings() override { ++settings_opened; }

    std::atomic<bool> ready;
    std::atomic<int> questions{0};
    int settings_opened = 0;
};

}  // namespace vindara
