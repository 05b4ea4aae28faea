#pragma once
// The self-test: the agent's own windows and services started in this
// process, without the resident agent around them, checked, and reported as
// notes on standard output and failures on standard error. Everything runs on
// the GTK main thread; waits pump the default main context by hand.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/self_test_verify.h"
#include "utilities/glib_ptr.h"

namespace vindara {

// Runs the self-test and returns the exit status: 0 when no check failed.
// `arguments` are the process arguments after "--self-test"'s program name;
// the check flags ("--tray", "--capture", ...) are looked for there, as whole
// arguments only.
int run_self_test(const SelfTestOptions& options, const std::vector<std::string>& arguments);

// Whether `flag` is one of the arguments, exactly.
bool self_test_flag(const std::vector<std::string>& arguments, std::string_view flag);

using SelfTestHold = std::chrono::nanoseconds;

// One non-blocking turn of the default main context, then 25 ms of sleep.
void self_test_pump_step();
// Pump steps until `hold` has passed since now; nothing for a zero hold.
void self_test_hold_wait(SelfTestHold hold);
// Waits up to about 2 s for the widget to be mapped with a size, then always
// 8 more pump steps so what was mapped has also drawn. The caller tests
// visibility and size.
void wait_until_mapped(GtkWidget* widget);
// Closes what was closed through 4 turns of the default main context.
void self_test_settle();

// A GTK application that never contacts a running agent (non-unique), run
// with no arguments until `activate` quits it.
void run_throwaway_application(const std::function<void(GtkApplication*)>& activate);
GtkApplication* new_throwaway_application();
// Lets go of one and waits (about 2 s at most) until it has left the bus.
void drop_throwaway_application(GObjectPtr<GtkApplication>& application);

}  // namespace vindara
