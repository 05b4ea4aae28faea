#pragma once
// This process's open descriptors, to catch a capture path that leaks one.
// Workers, fake services and GIO's worker thread close theirs on their own
// threads some time after a call returns, and a count taken at any moment may
// still hold one of those on its way out. So a check compares descriptors by
// what they are, not by how many: everything opened after a snapshot must be
// closed again, and a late close of something older is no fault of the code
// under test.

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vindara::testing {

class DescriptorSnapshot {
  public:
    // The descriptors open now.
    DescriptorSnapshot();

    // Waits until every descriptor opened since the snapshot is closed
    // again. What is still open after `timeout`, as "NUMBER -> TARGET";
    // empty once nothing is.
    std::vector<std::string> left_open(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    // Number -> what /proc/self/fd/NUMBER links to ("pipe:[123]", a path).
    std::map<int, std::string> open_;
};

// Waits until no thread of these names is left: detached workers hold
// descriptors of their own until they end. False when one of them is still
// there after `timeout`.
bool wait_for_threads_to_end(std::initializer_list<std::string_view> thread_names,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vindara::testing
