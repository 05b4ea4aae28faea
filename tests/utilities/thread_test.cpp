#include "utilities/thread.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(ThreadName, KeepsShortNamesAndCutsLongOnesAtFifteenBytes) {
    struct Case {
        const char* name;
        const char* kept;
    };
    const Case cases[] = {
        {"vindara-capture", "vindara-capture"},          // exactly 15
        {"vindara-wayland-hotkeys", "vindara-wayland"},  // cut
        {"", ""},
        {"vindara-hotkeys\xC3\xA9", "vindara-hotkeys"},
        {"vindara-hotkey\xC3\xA9", "vindara-hotkey"},  // é would straddle byte 15
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_thread_name(c.name), c.kept) << c.name;
}

TEST(ThreadName, SpawnedThreadCarriesItsTruncatedName) {
    std::string seen;
    auto thread = spawn_thread("vindara-kde-hotkeys", [&] { seen = current_thread_name(); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    EXPECT_EQ(seen, "vindara-kde-hot");
}

}  // namespace
}  // namespace vindara
