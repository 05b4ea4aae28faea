#pragma once
// The self-test's capture and editor checks: one real capture through the
// session's back-end with the editor opened on it, and the editor driven by
// simulated drags on a synthetic image. Main thread.

#include "app/self_test.h"

namespace vindara {

// The mode comes from VINDARA_SELF_TEST_CAPTURE_MODE; the frame is saved as
// PNG to VINDARA_SELF_TEST_SAVE when that is set.
void check_capture(SelfTestReport& report, SelfTestHold hold, DisplayBackend session);

void check_editor(SelfTestReport& report, SelfTestHold hold, bool inline_placement);

}  // namespace vindara
