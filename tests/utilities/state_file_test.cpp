/*
 * Tests the state file helpers. read_state_file and read_state_file_buffer read a whole file under
 * a size limit and report Missing, NotRegular, TooLarge or Link as a StateFileError.
 * replace_file_atomically writes a file with a mode and clears its own stale temporaries. A
 * StateFileLinks argument chooses whether a link at the name is refused or replaced by a file of
 * the caller's own; without it, links are followed. The kFileKinds table drives one set of name
 * kinds through reads and writes in both modes, and LinkedTargets checks that nothing a link
 * points at changes.
 */
#include "utilities/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/temp_home.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

// Creates or truncates the file with exactly these bytes, in binary mode so nothing is translated.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Both readers must agree on every input; with the default arguments a link is followed to its
// target.
TEST(ReadStateFile, ReadsRegularFilesAndFollowsLinks) {
    testing::TempHome temp;
    fs::path real = temp.root() / "real.json";
    write_text(real, "{\"a\":\"1\"}");
    fs::path link = temp.root() / "link.json";
    fs::create_symlink(real, link);

    for (const fs::path& path : {real, link}) {
        auto bytes = read_state_file(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        EXPECT_EQ(*bytes, "{\"a\":\"1\"}");
        auto buffer = read_state_file_buffer(path, kStateFileSizeLimit);
        ASSERT_TRUE(buffer.has_value()) << path;
        EXPECT_EQ(buffer->view(), "{\"a\":\"1\"}");
    }
    // An empty file is a valid read, not a missing one.
    write_text(real, "");
    EXPECT_EQ(read_state_file(real).value(), "");
    EXPECT_EQ(read_state_file_buffer(real, kStateFileSizeLimit).value().view(), "");

    // Several megabytes, as a share history with its thumbnails takes.
    std::string large(5'000'003, 'x');
    // The odd length and a letter every 4093 bytes make any dropped, doubled or shifted block show
    // up; the 8 MiB limit (8 << 20 = 8388608) leaves room above 5,000,003.
    for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = char('a' + i % 26);
    write_text(real, large);
    EXPECT_EQ(read_state_file_buffer(real, 8u << 20).value().view(), large);
}

TEST(ReadStateFile, RefusesWhatIsNotAnOrdinaryFileOfBoundedSize) {
    testing::TempHome temp;
    fs::path fifo = temp.root() / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path zero_link = temp.root() / "zero.json";
    // The link is followed, and the device behind it is refused as NotRegular.
    fs::create_symlink("/dev/zero", zero_link);
    fs::path folder = temp.root() / "folder.json";
    fs::create_directory(folder);
    fs::path big = temp.root() / "big.json";
    // 101 bytes against a limit of 100 is TooLarge, while exactly 100 bytes is read, so the limit
    // is inclusive.
    write_text(big, std::string(101, 'x'));
    fs::path exact = temp.root() / "exact.json";
    write_text(exact, std::string(100, 'x'));

    struct Case {
        fs::path path;
        std::uint64_t limit;
        StateFileError error;
    };
    // A missing parent folder reports Missing, the same as a missing file.
    const Case cases[] = {
        {fifo, kStateFileSizeLimit, StateFileError::NotRegular},
        {zero_link, kStateFileSizeLimit, StateFileError::NotRegular},
        {folder, kStateFileSizeLimit, StateFileError::NotRegular},
        {big, 100, StateFileError::TooLarge},
        {temp.root() / "missing.json", kStateFileSizeLimit, StateFileError::Missing},
        {temp.root() / "missing" / "below.json", kStateFileSizeLimit, StateFileError::Missing},
    };
    for (const Case& c : cases) {
        // The FIFO case has to return instead of waiting for a writer, or the test would hang.
        auto bytes = read_state_file(c.path, c.limit);
        ASSERT_FALSE(bytes.has_value()) << c.path;
        EXPECT_EQ(bytes.error(), c.error) << c.path;
        EXPECT_FALSE(describe_state_file_error(c.error).empty());
        auto buffer = read_state_file_buffer(c.path, c.limit);
        ASSERT_FALSE(buffer.has_value()) << c.path;
        EXPECT_EQ(buffer.error(), c.error) << c.path;
    }
    EXPECT_EQ(read_state_file(exact, 100).value().size(), 100u);
    EXPECT_EQ(read_state_file_buffer(exact, 100).value().size(), 100u);
}

// 1 << 20 = 1048576 bytes is shown as 1 MiB, the default limit as 16 MiB, and 100 as 100 bytes.
TEST(ReadStateFile, TheLimitNamedIsTheOneGiven) {
    EXPECT_EQ(describe_state_file_error(StateFileError::TooLarge, 1u << 20),
              "is larger than 1 MiB");
    EXPECT_EQ(describe_state_file_error(StateFileError::TooLarge), "is larger than 16 MiB");
    EXPECT_EQ(describe_state_file_error(StateFileError::TooLarge, 100), "is larger than 100 bytes");
}

// The names an agent-owned state file can be found as, each made in `folder`
// under the name "state.json".
struct FileKind {
    const char* name;
    // Builds the kind in the given folder; an ASSERT inside only returns from this lambda, and
    // gtest still records the failure.
    void (*make)(const fs::path& folder);
    StateFileError read_error;  // with links refused; Missing: reads fine
    // With links replaced: what a read gives (Missing with a text: reads
    // that text), and whether a write puts a file at the name.
    StateFileError replace_error;
    const char* replace_reads;
    bool replace_writes;
};

// For every kind but the regular file, Refuse reads fail. Replace reads follow a link only to a
// regular file and otherwise report what is behind it; a dangling link reads as Missing there. A
// Replace write succeeds for every kind except the FIFO and the folder, which sit at the name
// itself.
const FileKind kFileKinds[] = {
    {"regular", [](const fs::path& f) { write_text(f / "state.json", "mine"); },
     StateFileError::Missing, StateFileError::Missing, "mine", true},
    {"link to a file",
     [](const fs::path& f) {
         write_text(f / "theirs.json", "theirs");
         fs::create_symlink(f / "theirs.json", f / "state.json");
     },
     StateFileError::Link, StateFileError::Missing, "theirs", true},
    {"link to a device",
     [](const fs::path& f) { fs::create_symlink("/dev/zero", f / "state.json"); },
     StateFileError::Link, StateFileError::NotRegular, nullptr, true},
    {"link to a FIFO",
     [](const fs::path& f) {
         ASSERT_EQ(mkfifo((f / "node").c_str(), 0600), 0);
         fs::create_symlink(f / "node", f / "state.json");
     },
     StateFileError::Link, StateFileError::NotRegular, nullptr, true},
    {"link to a file over the limit",
     [](const fs::path& f) {
         write_text(f / "big.json", "");
         // resize_file makes the file one byte over the limit without writing its bytes, so only
         // the size check is exercised.
         fs::resize_file(f / "big.json", kStateFileSizeLimit + 1);
         fs::create_symlink(f / "big.json", f / "state.json");
     },
     StateFileError::Link, StateFileError::TooLarge, nullptr, true},
    {"FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "state.json").c_str(), 0600), 0); },
     StateFileError::NotRegular, StateFileError::NotRegular, nullptr, false},
    {"folder", [](const fs::path& f) { fs::create_directory(f / "state.json"); },
     StateFileError::NotRegular, StateFileError::NotRegular, nullptr, false},
    {"dangling link",
     [](const fs::path& f) { fs::create_symlink(f / "nowhere", f / "state.json"); },
     StateFileError::Link, StateFileError::Missing, nullptr, true},
};

// What a link at the name points at, as it was made: nothing of it changes.
struct LinkedTargets {
    explicit LinkedTargets(const fs::path& folder) : folder(folder) {}
    // Checks only the targets that the kind made: a linked file keeps its text, the oversized file
    // its size, and the FIFO stays a FIFO. The dangling link's target must never be created by a
    // write through it.
    void expect_unchanged() const {
        if (fs::exists(folder / "theirs.json")) {
            EXPECT_EQ(read_state_file(folder / "theirs.json").value(), "theirs");
        }
        if (fs::exists(folder / "big.json")) {
            EXPECT_EQ(fs::file_size(folder / "big.json"), kStateFileSizeLimit + 1);
        }
        if (fs::exists(folder / "node")) {
            EXPECT_TRUE(fs::is_fifo(folder / "node"));
        }
        EXPECT_FALSE(fs::exists(folder / "nowhere"));
    }
    fs::path folder;
};

// Both reads (into a text and into a buffer) give `text`, or, when it is
// null, fail with `error`.
void expect_reads(const fs::path& path, StateFileLinks links, const char* text,
                  StateFileError error) {
    auto bytes = read_state_file(path, kStateFileSizeLimit, links);
    auto buffer = read_state_file_buffer(path, kStateFileSizeLimit, links);
    // A text means success is required; value() on a failed read would panic and abort the whole
    // test binary.
    if (text != nullptr) {
        EXPECT_EQ(bytes.value(), text);
        EXPECT_EQ(buffer.value().view(), text);
        return;
    }
    // ASSERT_FALSE comes first because error() on a value would panic in the same way.
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), error);
    ASSERT_FALSE(buffer.has_value());
    EXPECT_EQ(buffer.error(), error);
}

TEST(StateFileLinksReplaced, ALinkIsReadOnlyToARegularFileAndAWriteTakesItsPlace) {
    for (const FileKind& kind : kFileKinds) {
        SCOPED_TRACE(kind.name);
        testing::TempHome temp;
        kind.make(temp.root());
        const fs::path path = temp.root() / "state.json";
        // The type before the write is kept to show that a refused write leaves the name as it
        // was.
        const auto before = fs::symlink_status(path).type();
        expect_reads(path, StateFileLinks::Replace, kind.replace_reads, kind.replace_error);

        const auto written = replace_file_atomically(path, "new", 0600, StateFileLinks::Replace);
        EXPECT_EQ(written.has_value(), kind.replace_writes);
        if (kind.replace_writes) {
            // A file of the agent's own now has the name.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(read_state_file(path, kStateFileSizeLimit, StateFileLinks::Refuse).value(),
                      "new");
            // The new file gets the 0600 asked for; masking with all leaves out the set-id and
            // sticky bits.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        } else {
            EXPECT_EQ(fs::symlink_status(path).type(), before);
        }
        // The write replaced the link, not what it pointed at.
        LinkedTargets(temp.root()).expect_unchanged();
    }
}

TEST(ReadStateFile, AnOwnedFileIsNeverReadThroughALink) {
    for (const FileKind& kind : kFileKinds) {
        SCOPED_TRACE(kind.name);
        testing::TempHome temp;
        kind.make(temp.root());
        const fs::path path = temp.root() / "state.json";
        // Under Refuse only the regular file reads. Every link, even one to a regular file or one
        // that dangles, fails as Link, and a FIFO or folder fails as NotRegular.
        expect_reads(path, StateFileLinks::Refuse,
                     kind.read_error == StateFileError::Missing ? "mine" : nullptr,
                     kind.read_error);
    }
}

TEST(ReplaceFileAtomically, AnOwnedFileReplacesOnlyARegularFileAndLeavesEverythingElse) {
    for (const FileKind& kind : kFileKinds) {
        SCOPED_TRACE(kind.name);
        testing::TempHome temp;
        const fs::path folder = temp.root();
        kind.make(folder);
        const fs::path path = folder / "state.json";
        const auto before = fs::symlink_status(path).type();
        const auto written = replace_file_atomically(path, "new", 0600, StateFileLinks::Refuse);
        // Only the regular kind reads fine under Refuse, and only it may be written.
        if (kind.read_error == StateFileError::Missing) {
            ASSERT_TRUE(written);
            EXPECT_EQ(read_state_file(path).value(), "new");
            continue;
        }
        ASSERT_FALSE(written);
        // The failure carries a message that can be reported.
        EXPECT_FALSE(written.error().message.empty());
        // The name is as it was, and so is whatever it points at.
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        LinkedTargets(folder).expect_unchanged();
    }
    // A link to something that acts as a device, where the agent runs as a
    // user who may replace it: the node itself stays.
    testing::TempHome temp;
    const fs::path fifo = temp.root() / "node";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, temp.root() / "state.json");
    EXPECT_FALSE(
        replace_file_atomically(temp.root() / "state.json", "new", 0600, StateFileLinks::Refuse));
    EXPECT_TRUE(fs::is_fifo(fifo));
    // The reason given is the link itself, not the kind of node behind it; the first refused call
    // left the link in place for this one.
    EXPECT_EQ(
        replace_file_atomically(temp.root() / "state.json", "new", 0600, StateFileLinks::Refuse)
            .error()
            .message,
        "is a symbolic link");
}

TEST(ReplaceFileAtomically, AnOwnedFileIsNotWrittenThroughALinkedFolder) {
    testing::TempHome temp;
    const fs::path elsewhere = temp.root() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_symlink(elsewhere, temp.root() / "vindara");
    // A link in place of the parent folder is refused in both modes. elsewhere staying empty shows
    // that neither a temporary nor the file landed in the link's target.
    for (const StateFileLinks links : {StateFileLinks::Refuse, StateFileLinks::Replace})
        EXPECT_FALSE(
            replace_file_atomically(temp.root() / "vindara" / "state.json", "new", 0600, links));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Sets the access and modification times to the given number of seconds ago. lutimes changes a
// link itself, not what it points at, which the link case below relies on.
void age(const fs::path& path, int seconds) {
    const timeval times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0);
}

TEST(ReplaceFileAtomically, RemovesItsOwnTemporariesLeftByAKilledWriterOnly) {
    testing::TempHome temp;
    const fs::path folder = temp.root() / "state";
    fs::create_directory(folder);
    struct Leftover {
        const char* name;
        int age_seconds;
        bool removed;
    };
    // Removal is judged by name and age together: the two shares.json names with six-character
    // suffixes differ only in age, 120 against 5 seconds.
    const Leftover leftovers[] = {
        {"shares.json.a1B2c3", 120, true},    // a killed save of this file
        {"shares.json.Zz9yX8", 5, false},     // a save that may still be running
        {"other.json.a1B2c3", 120, false},    // another file's
        {"shares.json.broken", 120, false},   // the user's kept content
        {"shares.json.a1B2c3d", 120, false},  // not a temporary name
    };
    for (const Leftover& leftover : leftovers) {
        write_text(folder / leftover.name, std::string(1000, 'x'));
        age(folder / leftover.name, leftover.age_seconds);
    }
    // An old link of that form is not followed or removed either.
    write_text(temp.root() / "target", "kept");
    fs::create_symlink(temp.root() / "target", folder / "shares.json.LiNk00");
    age(folder / "shares.json.LiNk00", 120);

    // Cleanup happens as part of this save of shares.json.
    ASSERT_TRUE(replace_file_atomically(folder / "shares.json", "[]", 0600));
    for (const Leftover& leftover : leftovers)
        EXPECT_EQ(fs::exists(folder / leftover.name), !leftover.removed) << leftover.name;
    EXPECT_TRUE(fs::is_symlink(folder / "shares.json.LiNk00"));
    // The link's target keeps its text, so the link was not followed.
    EXPECT_EQ(read_state_file(temp.root() / "target").value(), "kept");

    // The hidden files a capture save leaves where unnamed files are missing.
    write_text(folder / ".vindara-0123456789abcdef.part", "partial");
    age(folder / ".vindara-0123456789abcdef.part", 120);
    write_text(folder / ".vindara-fedcba9876543210.part", "being written");
    write_text(folder / "holiday.part", "the user's");
    age(folder / "holiday.part", 120);
    // The same cleanup, called directly with a prefix and a suffix: the old hidden part file goes,
    // while the fresh one and the one without the prefix stay.
    remove_stale_temporaries(folder, ".vindara-", ".part");
    EXPECT_FALSE(fs::exists(folder / ".vindara-0123456789abcdef.part"));
    EXPECT_TRUE(fs::exists(folder / ".vindara-fedcba9876543210.part"));
    EXPECT_TRUE(fs::exists(folder / "holiday.part"));
}

// Names are sorted so a folder can be compared with an exact list whatever order the listing
// gives.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFileAtomically, ReplacesWholeWithTheGivenModeAndLeavesNoTemporary) {
    testing::TempHome temp;
    fs::path folder = temp.root() / "deep" / "state";
    fs::path path = folder / "queue.json";
    // The missing deep/state folders are created, and the shorter second text leaves no tail of
    // the first.
    ASSERT_TRUE(replace_file_atomically(path, "first, longer content", 0600));
    ASSERT_TRUE(replace_file_atomically(path, "second", 0600));
    EXPECT_EQ(read_state_file(path).value(), "second");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Masked with 0777 so only the permission bits are compared with 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary remains next to the file after either write.
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"queue.json"});

    // A leftover from a crashed writer under the old fixed name is no obstacle.
    write_text(folder / "queue.json.tmp", "stale");
    // The call without a mode also succeeds while queue.json.tmp is present.
    ASSERT_TRUE(replace_file_atomically(path, "third"));
    EXPECT_EQ(read_state_file(path).value(), "third");
}

TEST(ReplaceFileAtomically, WritesPiecesInOrderWhateverTheirNumber) {
    testing::TempHome temp;
    const fs::path path = temp.root() / "state" / "pieces.json";
    // More pieces than one gathering write takes, empty ones among them.
    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        // Every seventh piece, starting with the first, is empty; the rest are the index and a
        // comma, so any misordering shows in the text.
        texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
        expected += texts.back();
    }
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    ASSERT_TRUE(replace_file_atomically(path, pieces, 0600));
    EXPECT_EQ(read_state_file(path).value(), expected);
    // An empty span of pieces gives an empty file, not a failure.
    ASSERT_TRUE(replace_file_atomically(path, std::span<const std::string_view>{}, 0600));
    EXPECT_EQ(read_state_file(path).value(), "");
    EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"pieces.json"});
}

TEST(ReplaceFileAtomically, KeepsALinkedFileLinked) {
    testing::TempHome temp;
    fs::path dotfiles = temp.root() / "dotfiles";
    fs::create_directory(dotfiles);
    write_text(dotfiles / "settings.json", "old");
    fs::path link = temp.root() / "settings.json";
    fs::create_symlink(dotfiles / "settings.json", link);

    // With the default links mode the write goes to the linked file and the link stays, unlike
    // StateFileLinks::Replace, which puts a file at the name.
    ASSERT_TRUE(replace_file_atomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_state_file(dotfiles / "settings.json").value(), "new");
}

TEST(ReplaceFileAtomically, FailsWithoutTouchingAnythingWhereTheFolderIsAFile) {
    testing::TempHome temp;
    fs::path blocker = temp.root() / "blocker";
    write_text(blocker, "a file where a folder should be");
    // The parent path is a regular file, so the write fails; that file is neither overwritten nor
    // turned into a folder.
    EXPECT_FALSE(replace_file_atomically(blocker / "shares.json", "[]"));
    EXPECT_EQ(read_state_file(blocker).value(), "a file where a folder should be");
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

}  // namespace
}  // namespace vindara
