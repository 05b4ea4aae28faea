#pragma once
// The product version, for --version, share uploads and crash reports.

#include <string_view>

namespace vindara {

inline constexpr std::string_view kVersion = "1.0.2";

}  // namespace vindara
