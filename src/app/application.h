#pragma once
// Turns the process into the resident agent.

#include <chrono>
#include <functional>
#include <optional>

namespace vindara {

struct AppState;

inline constexpr const char* kApplicationId = "dev.tormel.vindara";

// Runs the GTK application until something quits it (or the deadline passes)
// and returns its status.
int run_application(std::optional<std::chrono::steady_clock::time_point> deadline);

// Called once on the main thread when the first activation has set the agent
// up. The agent itself passes none; the residency benchmark uses it to measure
// the start and to feed the running agent captures of its own.
using ActivationObserver = std::function<void(AppState&)>;
int run_application(std::optional<std::chrono::steady_clock::time_point> deadline,
                    ActivationObserver after_first_activation);

}  // namespace vindara
