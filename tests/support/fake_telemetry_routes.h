#pragma once
// What the fake share service accepts on its two telemetry routes, as the
// real service does: anything else is answered 400 with an "error" code.

#include <optional>
#include <string>
#include <string_view>

namespace vindara::testing {

// POST /api/v1/events: a JSON object with the 32-character "installationId"
// and "events", an array of 1 to 50 objects, each with text "name" and "ts"
// and a "properties" object of texts. None when accepted, else the code.
std::optional<std::string> refuse_events_body(std::string_view content_type,
                                              std::string_view body);

// POST /api/v1/crashes: one report object whose values are all texts, with a
// "kind" and the 32-character "installationId".
std::optional<std::string> refuse_crash_body(std::string_view content_type,
                                             std::string_view body);

}  // namespace vindara::testing
