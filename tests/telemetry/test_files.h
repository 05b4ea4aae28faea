#pragma once
// Whole-file helpers for the telemetry tests, which set up and compare queue
// and report files byte for byte.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vindara::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing folders on the way.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vindara::testing
