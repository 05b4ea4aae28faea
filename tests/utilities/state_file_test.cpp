#include "utilities/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/temp_home.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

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
    write_text(real, "");
    EXPECT_EQ(read_state_file(real).value(), "");
    EXPECT_EQ(read_state_file_buffer(real, kStateFileSizeLimit).value().view(), "");

    // Several megabytes, as a share history with its thumbnails takes.
    std::string large(5'000'003, 'x');
    for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = char('a' + i % 26);
    write_text(real, large);
    EXPECT_EQ(read_state_file_buffer(real, 8u << 20).value().view(), large);
}

TEST(ReadStateFile, RefusesWhatIsNotAnOrdinaryFileOfBoundedSize) {
    testing::TempHome temp;
    fs::path fifo = temp.root() / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path zero_link = temp.root() / "zero.json";
    fs::create_symlink("/dev/zero", zero_link);
    fs::path folder = temp.root() / "folder.json";
    fs::create_directory(folder);
    fs::path big = temp.root() / "big.json";
    write_text(big, std::string(101, 'x'));
    fs::path exact = temp.root() / "exact.json";
    write_text(exact, std::string(100, 'x'));

    struct Case {
        fs::path path;
        std::uint64_t limit;
        StateFileError error;
    };
    const Case cases[] = {
        {fifo, kStateFileSizeLimit, StateFileError::NotRegular},
        {zero_link, kStateFileSizeLimit, StateFileError::NotRegular},
        {folder, kStateFileSizeLimit, StateFileError::NotRegular},
        {big, 100, StateFileError::TooLarge},
        {temp.root() / "missing.json", kStateFileSizeLimit, StateFileError::Missing},
        {temp.root() / "missing" / "below.json", kStateFileSizeLimit, StateFileError::Missing},
    };
    for (const Case& c : cases) {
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
    ASSERT_TRUE(replace_file_atomically(path, "first, longer content", 0600));
    ASSERT_TRUE(replace_file_atomically(path, "second", 0600));
    EXPECT_EQ(read_state_file(path).value(), "second");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"queue.json"});

    // A leftover from a crashed writer under the old fixed name is no obstacle.
    write_text(folder / "queue.json.tmp", "stale");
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
        texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
        expected += texts.back();
    }
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    ASSERT_TRUE(replace_file_atomically(path, pieces, 0600));
    EXPECT_EQ(read_state_file(path).value(), expected);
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

    ASSERT_TRUE(replace_file_atomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_state_file(dotfiles / "settings.json").value(), "new");
}

TEST(ReplaceFileAtomically, FailsWithoutTouchingAnythingWhereTheFolderIsAFile) {
    testing::TempHome temp;
    fs::path blocker = temp.root() / "blocker";
    write_text(blocker, "a file where a folder should be");
    EXPECT_FALSE(replace_file_atomically(blocker / "shares.json", "[]"));
    EXPECT_EQ(read_state_file(blocker).value(), "a file where a folder should be");
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

}  // namespace
}  // namespace vindara
