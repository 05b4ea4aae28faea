#pragma once
#include "app/command_line.h"

namespace vindara {
// Runs the agent's parts in-process and reports; 0 when nothing failed.
int run_self_test(const SelfTestOptions& options);
}  // namespace vindara
