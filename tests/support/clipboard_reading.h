#pragma once
// Reading the default display's clipboard the way an application does, by
// running the default main context until the data has arrived. Works for our
// own clipboard and for one another process owns (whose owner must keep its
// own main loop running meanwhile).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vindara::testing {

struct ClipboardData {
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
};

// The clipboard's content in `mime_type`; none on failure or timeout.
std::optional<ClipboardData> read_clipboard(
    const std::string& mime_type, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The MIME types the clipboard offers, in its order.
std::vector<std::string> clipboard_mime_types();

// Runs the default main context until `done` returns true or the timeout
// ends; returns `done()`.
bool iterate_main_context_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout);

}  // namespace vindara::testing
