/*
 * Tests the thread-name helpers. truncate_thread_name cuts a name to at most 15 bytes and never
 * splits a UTF-8 sequence. A thread started through spawn_thread sees that cut name as its current
 * name. spawned_thread_name reports the name only on threads started that way, "main" on the
 * test's own thread and an empty name elsewhere.
 */
#include "utilities/thread.h"

#include <gtest/gtest.h>

#include <thread>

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
    // The two-byte é is dropped whole: after 15 ASCII bytes it would start at byte 16, and after
    // 14 it would occupy bytes 15 and 16.
    for (const auto& c : cases) EXPECT_EQ(truncate_thread_name(c.name), c.kept) << c.name;
}

TEST(ThreadName, SpawnedThreadCarriesItsTruncatedName) {
    std::string seen;
    // The name is read inside the new thread; joining before the check orders the write to seen
    // before the read.
    auto thread = spawn_thread("vindara-kde-hotkeys", [&] { seen = current_thread_name(); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    // "vindara-kde-hotkeys" is 19 bytes, and its first 15 are "vindara-kde-hot".
    EXPECT_EQ(seen, "vindara-kde-hot");
}

TEST(ThreadName, OnlyTheSpawnHelperNamesAThreadForReports) {
    std::string spawned, foreign, nested;
    auto thread = spawn_thread("vindara-kde-hotkeys", [&] {
        spawned = spawned_thread_name();
        // A thread a library starts inherits the kernel name but is not ours.
        std::thread([&] { nested = spawned_thread_name(); }).join();
    });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    std::thread([&] { foreign = spawned_thread_name(); }).join();
    EXPECT_EQ(spawned, "vindara-kde-hot");
    EXPECT_EQ(nested, "");
    EXPECT_EQ(foreign, "");
    // The test body runs on the process's main thread, which reports "main" without ever being
    // spawned.
    EXPECT_STREQ(spawned_thread_name(), "main");
}

}  // namespace
}  // namespace vindara
