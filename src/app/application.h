#pragma once
// Turns the process into the resident agent.

#include <chrono>
#include <optional>

namespace vindara {

inline constexpr const char* kApplicationId = "dev.tormel.vindara";

// Runs the GTK application until something quits it (or the deadline passes)
// and returns its status.
int run_application(std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace vindara
