/*
 * Tests how captures are named and written to disk. capture_file_name formats the capture time
 * shifted by a UTC offset. save_capture_file creates the folder and numbers clashes within one
 * second. It applies the umask and resolves relative folders against the home folder. No file
 * carries the capture name until every byte is in, and a failed write leaves nothing behind.
 * default_save_directory follows the pictures folder, then the home folder, then the account's
 * home from the password database. UtcOffset sets the offset through the environment and restores
 * it for each test.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/temp_home.h"
#include "utilities/capture_saving.h"
#include "utilities/image_encoding.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-03-05 09:07:03 UTC.
constexpr std::int64_t kMarch5 = 1709629623;

// Fixes the local offset the file names use, and puts it back afterwards.
class UtcOffset {
  public:
    // The previous value is kept so the destructor can restore it; the final 1 replaces any value
    // already set.
    explicit UtcOffset(const char* value) {
        if (const char* old = std::getenv(kName)) saved_ = old;
        setenv(kName, value, 1);
    }
    // Restoring, or removing a variable that was absent before, leaves the environment as it was
    // for later tests.
    ~UtcOffset() {
        if (saved_)
            setenv(kName, saved_->c_str(), 1);
        else
            unsetenv(kName);
    }

  private:
    static constexpr const char* kName = "VINDARA_UTC_OFFSET_SECONDS";
    std::optional<std::string> saved_;
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error_code overload turns a missing folder into an empty list instead of throwing. Sorting
// makes comparisons independent of directory order.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A small payload that saves must write through unchanged.
const std::vector<std::uint8_t> kBytes = {'p', 'i', 'x', 'e', 'l', 's'};

TEST(CaptureFileName, FormatsLocalTimeOfTheCapture) {
    struct Case {
        std::int64_t seconds;
        std::int64_t offset;
        ImageFormat format;
        const char* expected;
    };
    // 1709681400 is 51777 seconds after kMarch5, so 23:30:00 UTC. One hour east makes it 00:30 on
    // March 6. At the epoch, -3600 floor-divides to day -1 with 82800 seconds left, giving 23:00
    // the day before. In the last three rows, time plus offset leaves the signed 64-bit range, so
    // the offset counts as 0.
    const Case cases[] = {
        {kMarch5, 0, ImageFormat::Png, "Vindara 2024-03-05 at 09.07.03.png"},
        {kMarch5, 0, ImageFormat::Jpeg, "Vindara 2024-03-05 at 09.07.03.jpg"},
        {kMarch5, 3600, ImageFormat::Png, "Vindara 2024-03-05 at 10.07.03.png"},
        // 23:30 UTC with one hour east is the next day.
        {1709681400, 3600, ImageFormat::Png, "Vindara 2024-03-06 at 00.30.00.png"},
        // West of UTC at the epoch: the day before, floor division.
        {0, -3600, ImageFormat::Png, "Vindara 1969-12-31 at 23.00.00.png"},
        {0, 0, ImageFormat::Png, "Vindara 1970-01-01 at 00.00.00.png"},
        // Leap day and the last second of a year.
        {1709251199, 0, ImageFormat::Png, "Vindara 2024-02-29 at 23.59.59.png"},
        {1704067199, 0, ImageFormat::Jpeg, "Vindara 2023-12-31 at 23.59.59.jpg"},
        // An offset that would carry the time past the 64-bit range counts as 0.
        {kMarch5, INT64_MAX, ImageFormat::Png, "Vindara 2024-03-05 at 09.07.03.png"},
        {kMarch5, INT64_MAX - kMarch5 + 1, ImageFormat::Png, "Vindara 2024-03-05 at 09.07.03.png"},
        {-10, INT64_MIN, ImageFormat::Png, "Vindara 1969-12-31 at 23.59.50.png"},
    };
    // Streaming the seconds names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(capture_file_name(c.seconds, c.offset, c.format), c.expected) << c.seconds;
}

TEST(SaveCaptureFile, NumbersCapturesOfTheSameSecond) {
    testing::TempHome home;
    UtcOffset offset("0");
    // The folder does not exist yet, so the first save must create it.
    const fs::path folder = home.pictures() / "Vindara";  // not there yet
    const SaveRequest request{folder, ImageFormat::Png};
    const auto when = system_clock::time_point(seconds(kMarch5));

    const auto first = save_capture_file(request, kBytes, when);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, folder / "Vindara 2024-03-05 at 09.07.03.png");
    EXPECT_EQ(read_file(*first), "pixels");

    // A second save in the same second adds " (2)" before the extension and leaves the first file
    // untouched.
    const auto second = save_capture_file(request, kBytes, when);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, folder / "Vindara 2024-03-05 at 09.07.03 (2).png");

    // A "(3)" someone left behind is skipped, not overwritten.
    std::ofstream(folder / "Vindara 2024-03-05 at 09.07.03 (3).png") << "keep";
    // With the plain name, (2) and (3) already taken, the first unused number, (4), is chosen.
    const auto fourth = save_capture_file(request, kBytes, when);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(*fourth, folder / "Vindara 2024-03-05 at 09.07.03 (4).png");
    EXPECT_EQ(read_file(folder / "Vindara 2024-03-05 at 09.07.03 (3).png"), "keep");
    EXPECT_EQ(read_file(*first), "pixels");
}

TEST(SaveCaptureFile, NamesJpegAndPre1970CapturesFromTheirRules) {
    testing::TempHome home;
    UtcOffset offset("7200");
    // Three days before the epoch with an offset of +7200 is named 1970-01-01 02:00:00, so a time
    // before 1970 counts as the epoch itself before the offset is added.
    const auto before_epoch = system_clock::time_point(seconds(-86400 * 3));
    const auto saved =
        save_capture_file({home.pictures(), ImageFormat::Jpeg}, kBytes, before_epoch);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->filename(), "Vindara 1970-01-01 at 02.00.00.jpg");
}

TEST(SaveCaptureFile, OffsetFromTheEnvironmentBeyondTheRangeNamesTheFileInUtc) {
    testing::TempHome home;
    // This offset plus kMarch5 passes INT64_MAX, so it counts as 0 and the name shows UTC.
    UtcOffset offset("9223372036854775000");
    const auto saved = save_capture_file({home.pictures(), ImageFormat::Png}, kBytes,
                                         system_clock::time_point(seconds(kMarch5)));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->filename(), "Vindara 2024-03-05 at 09.07.03.png");
}

TEST(SaveCaptureFile, CreatesFilesWithMode0666UnderTheUmask) {
    testing::TempHome home;
    // Each mask saves into its own subfolder, named by its decimal value (18 for 022), so no two
    // files clash. The old umask is put back before any assertion can end the test.
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
        const mode_t old = ::umask(mask);
        const auto saved =
            save_capture_file({home.pictures() / std::to_string(mask), ImageFormat::Png}, kBytes,
                              system_clock::now());
        ::umask(old);
        ASSERT_TRUE(saved.has_value());
        struct stat info;
        ASSERT_EQ(::stat(saved->c_str(), &info), 0);
        // 0666 under 022 is 0644, under 077 it is 0600, under 027 it is 0640, and under 0 it stays
        // 0666.
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST(SaveCaptureFile, FolderUnderARegularFileFailsWithTheSystemText) {
    testing::TempHome home;
    const fs::path blocker = home.pictures() / "not-a-folder";
    std::ofstream(blocker) << "x";
    // The file itself, a folder inside it and a deeper one all fail with the ENOTDIR text in the
    // form "... (os error 20)".
    for (const fs::path& folder : {blocker, blocker / "Vindara", blocker / "a" / "b"}) {
        const auto saved =
            save_capture_file({folder, ImageFormat::Png}, kBytes, system_clock::now());
        ASSERT_FALSE(saved.has_value()) << folder;
        EXPECT_EQ(saved.error().message, "Not a directory (os error 20)") << folder;
    }
    EXPECT_EQ(read_file(blocker), "x");
    // Nothing was created next to the blocking file.
    EXPECT_EQ(folder_entries(home.pictures()), std::vector<std::string>{"not-a-folder"});
}

TEST(SaveCaptureFile, AFailedWriteLeavesNoTruncatedImage) {
    // A file size limit makes write() fail part way, as a full disk would,
    // and works even for root.
    testing::TempHome home;
    // 64 KiB is well past the 4096-byte limit set below. SIGXFSZ is ignored so that writing past
    // the limit makes write() fail with EFBIG instead of killing the test process.
    std::vector<std::uint8_t> big(64 * 1024, 0xab);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    // Only the soft limit is lowered, and the old limits are restored right after the save.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto saved =
        save_capture_file({home.pictures(), ImageFormat::Png}, big, system_clock::now());
    ::setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "File too large (os error 27)");
    // The folder is empty: no partial image and no leftover file of any other name.
    EXPECT_TRUE(folder_entries(home.pictures()).empty());
}

TEST(DefaultSaveDirectory, FollowsPicturesThenHome) {
    testing::TempHome home;
    EXPECT_EQ(default_save_directory(), home.pictures() / "Vindara");

    // Relative values lie in the home folder, wherever the agent was started.
    setenv("XDG_PICTURES_DIR", "", 1);
    // An empty value means the home folder itself.
    EXPECT_EQ(default_save_directory(), home.home() / "Vindara");
    setenv("XDG_PICTURES_DIR", "Bilder", 1);
    EXPECT_EQ(default_save_directory(), home.home() / "Bilder" / "Vindara");

    unsetenv("XDG_PICTURES_DIR");
    // Without the variable the save folder falls back to Pictures in the home folder.
    EXPECT_EQ(default_save_directory(), home.home() / "Pictures" / "Vindara");
}

TEST(SaveCaptureFile, RelativeFolderLiesInTheHomeFolderNotTheWorkingOne) {
    testing::TempHome home;
    const fs::path elsewhere = home.root() / "started-here";
    fs::create_directories(elsewhere);
    const fs::path before = fs::current_path();
    // The working directory is moved elsewhere to show that "Shots" is resolved against the home
    // folder. It is put back before the assertions.
    fs::current_path(elsewhere);
    const auto saved = save_capture_file({"Shots", ImageFormat::Png}, kBytes, system_clock::now());
    fs::current_path(before);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(saved->parent_path(), home.home() / "Shots");
    EXPECT_EQ(read_file(*saved), "pixels");
    EXPECT_TRUE(folder_entries(elsewhere).empty());
}

// What a save looked like from outside while it was half written.
struct SeenMidWrite {
    fs::path folder;
    std::vector<std::string> entries;
    std::size_t written = 0;
    std::size_t total = 0;
    int calls = 0;
};
// The hook below captures nothing, so what it sees is kept in this global, which each run resets
// first.
SeenMidWrite seen_mid_write;

TEST(SaveCaptureFile, NothingCarriesTheCaptureNameUntilTheBytesAreWhole) {
    testing::TempHome home;
    UtcOffset offset("0");
    const fs::path folder = home.pictures() / "Vindara";
    // Just over 3 MiB, large enough that the first hook call comes before all bytes are written,
    // as the check on written below requires.
    std::vector<std::uint8_t> big(3 * 1024 * 1024 + 5, 0x5a);
    seen_mid_write = SeenMidWrite{};
    seen_mid_write.folder = folder;
    set_capture_write_hook([](std::size_t written, std::size_t total) {
        // Only the first call records anything; later calls just add to the count.
        if (seen_mid_write.calls++ > 0) return;
        seen_mid_write.entries = folder_entries(seen_mid_write.folder);
        seen_mid_write.written = written;
        seen_mid_write.total = total;
    });
    const auto saved = save_capture_file({folder, ImageFormat::Png}, big,
                                         system_clock::time_point(seconds(kMarch5)));
    // The hook is cleared before any assertion can leave it set for later saves.
    set_capture_write_hook(nullptr);

    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    ASSERT_GT(seen_mid_write.calls, 0) << "the save was never seen half way";
    EXPECT_LT(seen_mid_write.written, seen_mid_write.total);
    // Entries under another name may exist mid-write; only the capture's own prefix is ruled out.
    for (const auto& name : seen_mid_write.entries)
        EXPECT_FALSE(name.starts_with("Vindara ")) << name << " existed half written";
    // Afterwards only the final name remains, holding every byte.
    EXPECT_EQ(folder_entries(folder),
              std::vector<std::string>{"Vindara 2024-03-05 at 09.07.03.png"});
    EXPECT_EQ(read_file(*saved).size(), big.size());
}

TEST(DefaultSaveDirectory, WithoutHomeUsesTheUsersOwnFolderNeverSharedTmp) {
    testing::TempHome home;
    unsetenv("XDG_PICTURES_DIR");
    // With neither variable set, the folder must still belong to this account.
    unsetenv("HOME");
    const fs::path folder = default_save_directory();
    EXPECT_EQ(folder.filename(), "Vindara");
    EXPECT_NE(folder, fs::path("/tmp/Vindara"));
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // When the password database gives this uid a home, the folder must be Pictures/Vindara inside
    // it; otherwise only the check against /tmp applies.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        EXPECT_EQ(folder, fs::path(found->pw_dir) / "Pictures" / "Vindara");
    }
}

}  // namespace
}  // namespace vindara
