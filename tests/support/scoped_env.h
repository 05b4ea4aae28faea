#pragma once
// Environment changes that undo themselves, and temporary folders that remove
// themselves, so one test never leaks its set-up into the next.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindara::testing {

// Sets and unsets environment variables; the destructor puts every one back
// as it was, in reverse order, so a variable changed twice ends up original.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::exchange(other.saved_, {})) {}
    ScopedEnv& operator=(ScopedEnv&& other) noexcept;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    void restore();

  private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private folder under the temporary directory, removed with everything in
// it at the end. Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "vindara");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vindara::testing
