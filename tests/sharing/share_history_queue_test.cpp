#include "sharing/share_history_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/main_loop.h"
#include "support/temp_home.h"
#include "utilities/thread.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

ShareRecord share(std::string id) {
    ShareRecord record;
    record.url = "https://share.example/s/" + id;
    record.id = std::move(id);
    record.created_at = share_time_from_seconds(1772841600);
    record.expires_at = share_time_from_seconds(1772841600 + 3 * 86400);
    return record;
}

std::vector<std::string> ids(const std::vector<ShareRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

class ShareHistoryQueue : public ::testing::Test {
  protected:
    void TearDown() override {
        // Whatever a test left queued is made and delivered before the next.
        EXPECT_TRUE(testing::run_main_loop_until(
            [] { return share_history_changes_pending() == 0; }, std::chrono::seconds(60)));
        allow_workers_for_testing();
    }
    std::filesystem::path path() const { return home.data_home() / "vindara" / "shares.json"; }
    // Forty records with thumbnails of 200 KB: each change reads and writes
    // megabytes, so changes that overlapped would lose each other's work.
    void write_large_history() {
        ShareHistory history{path(), {}, false};
        for (int i = 0; i < 40; ++i) {
            ShareRecord record = share("old" + std::to_string(i));
            record.thumbnail = std::vector<std::uint8_t>(200 * 1024, std::uint8_t(i));
            history.records.push_back(std::move(record));
        }
        ASSERT_TRUE(share_history_save(history));
    }
    bool wait_for(const std::function<bool()>& done) {
        return testing::run_main_loop_until(done, std::chrono::seconds(60));
    }

    testing::TempHome home;
};

TEST_F(ShareHistoryQueue, ChangesAreMadeOneAfterTheOtherInOrderAndTheirOutcomesComeInOrder) {
    write_large_history();
    struct Seen {
        std::vector<std::string> ids;
        bool kept = false;
    };
    std::vector<Seen> outcomes;
    auto record_outcome = [&](ShareHistoryUpdate& update) {
        outcomes.push_back({ids(update.history.records), bool(update.saved)});
    };
    std::vector<std::string> threads;
    for (const char* id : {"n1", "n2", "n3"})
        queue_share_history_change(
            path(),
            [&threads, id](ShareHistory& history) {
                threads.push_back(spawned_thread_name());
                share_history_insert(history, share(id));
                return true;
            },
            record_outcome);
    ShareRecord marked = share("n2");
    marked.status = ShareStatus::Deleting;
    queue_share_insert(path(), marked, record_outcome);
    queue_share_removal(path(), "n1", record_outcome);
    queue_share_history_read(path(), record_outcome);
    ASSERT_TRUE(wait_for([&] { return outcomes.size() == 6; }));

    // Each change saw every change asked for before it, and nothing after.
    auto first = [](const std::vector<std::string>& all, std::size_t n) {
        return std::vector<std::string>(all.begin(), all.begin() + std::ptrdiff_t(n));
    };
    EXPECT_THAT(first(outcomes[0].ids, 2), ElementsAre("n1", "old0"));
    EXPECT_THAT(first(outcomes[1].ids, 3), ElementsAre("n2", "n1", "old0"));
    EXPECT_THAT(first(outcomes[2].ids, 4), ElementsAre("n3", "n2", "n1", "old0"));
    EXPECT_THAT(first(outcomes[3].ids, 4), ElementsAre("n2", "n3", "n1", "old0"));
    EXPECT_THAT(first(outcomes[4].ids, 3), ElementsAre("n2", "n3", "old0"));
    EXPECT_EQ(outcomes[5].ids, outcomes[4].ids);
    for (const Seen& seen : outcomes) EXPECT_TRUE(seen.kept);
    EXPECT_EQ(outcomes[4].ids.size(), 42u);

    // Every change was made on the history worker, never on this thread.
    EXPECT_THAT(threads, ElementsAre("vindara-history", "vindara-history", "vindara-history"));
    const auto file = load_share_history(path());
    EXPECT_EQ(ids(file.records), outcomes[5].ids);
    ASSERT_GE(file.records.size(), 2u);
    EXPECT_EQ(file.records[0].status, ShareStatus::Deleting);
    EXPECT_EQ(share_history_changes_pending(), 0u);
}

TEST_F(ShareHistoryQueue, TheCallerNeverWaitsForAChange) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool changed = false;
    queue_share_history_change(
        path(),
        [released](ShareHistory& history) {
            // Held until the caller is back: a caller that waited for the
            // change would never get there.
            if (released.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
                return false;
            share_history_insert(history, share("late"));
            return true;
        },
        [&](ShareHistoryUpdate& update) { changed = bool(update.saved); });
    EXPECT_EQ(share_history_changes_pending(), 1u);
    release.set_value();
    ASSERT_TRUE(wait_for([&] { return share_history_changes_pending() == 0; }));
    EXPECT_TRUE(changed);
    EXPECT_THAT(ids(load_share_history(path()).records), ElementsAre("late"));
}

// A history holds the whole file as read (tens of megabytes with real
// thumbnails): the one a receiver is done with is let go on the worker, so
// the main thread never gives that memory back page by page.
TEST_F(ShareHistoryQueue, TheHistoryAReceiverIsDoneWithIsLetGoOnTheWorker) {
    struct Released {
        std::mutex lock;
        std::vector<std::string> threads;
    };
    auto released = std::make_shared<Released>();
    // A thumbnail whose text is owned by something that says where it went.
    auto tracked = [released](std::string id) {
        auto owner = std::shared_ptr<const void>(new int(0), [released](const int* value) {
            std::lock_guard hold(released->lock);
            released->threads.push_back(spawned_thread_name());
            delete value;
        });
        ShareRecord record = share(std::move(id));
        record.thumbnail = ShareThumbnail::from_base64(owner, "AAAA");
        return record;
    };
    bool swapped = false;
    bool kept = false;
    queue_share_history_read(path(), [&](ShareHistoryUpdate& update) {
        // As the shares window does: the new history in, the one it showed out.
        ShareHistory shown{path(), {tracked("shown")}, false};
        std::swap(shown, update.history);
        swapped = true;
    });
    queue_share_insert(path(), tracked("saved"),
                       [&](ShareHistoryUpdate& update) { kept = bool(update.saved); });
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard hold(released->lock);
        return swapped && kept && released->threads.size() == 2;
    }));
    EXPECT_THAT(released->threads, ElementsAre("vindara-history", "vindara-history"));
}

TEST_F(ShareHistoryQueue, AChangeThatCannotBeKeptSaysWhy) {
    std::filesystem::create_directories(path());  // a folder where the file goes
    std::optional<StateFileWrite> saved;
    queue_share_insert(path(), share("lost"),
                       [&](ShareHistoryUpdate& update) { saved = update.saved; });
    ASSERT_TRUE(wait_for([&] { return saved.has_value(); }));
    ASSERT_FALSE(*saved);
    EXPECT_THAT(saved->error().message, HasSubstr("is not a regular file"));
}

// At quit the agent asks its workers to stop and waits for them: the changes
// already queued are all made by then, and one asked for after that is made
// at once rather than lost.
TEST_F(ShareHistoryQueue, ChangesQueuedBeforeQuitAreMadeBeforeTheWaitEnds) {
    write_large_history();
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "q" + std::to_string(i);
        queue_share_insert(path(), share(id));
        expected.insert(expected.begin(), id);
    }
    ASSERT_TRUE(stop_workers(kWorkerStopLimit));
    auto records = ids(load_share_history(path()).records);
    records.resize(expected.size());
    EXPECT_THAT(records, ElementsAreArray(expected));

    queue_share_removal(path(), "q5");
    records = ids(load_share_history(path()).records);
    EXPECT_EQ(records.front(), "q4");
    EXPECT_EQ(share_history_changes_pending(), 0u);
}

}  // namespace
}  // namespace vindara
