#include "utilities/home_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/temp_home.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

TEST(UserHomeDir, UsesHomeWhenSetElseThePasswordDatabase) {
    testing::TempHome temp;
    EXPECT_EQ(user_home_dir(), temp.home());

    auto from_database = password_database_home();
    ASSERT_TRUE(from_database.has_value());
    EXPECT_FALSE(from_database->empty());

    setenv("HOME", "", 1);
    EXPECT_EQ(user_home_dir(), *from_database);
    unsetenv("HOME");
    EXPECT_EQ(user_home_dir(), *from_database);
}

TEST(PrivateHomeFallback, CreatesAPrivateFolderAndReusesIt) {
    testing::TempHome temp;
    fs::path first = private_home_fallback(temp.root());
    EXPECT_EQ(first, temp.root() / ("vindara-" + std::to_string(getuid())));
    struct stat info {};
    ASSERT_EQ(lstat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(private_home_fallback(temp.root()), first);
}

// Whatever another user could have put under the fixed name beforehand, the
// answer is a folder only the current user can enter, stable for the process.
TEST(PrivateHomeFallback, NeverUsesAFixedNameSomeoneElsePrepared) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& fixed, const fs::path& root)> prepare;
    };
    const Case cases[] = {
        {"open folder",
         [](const fs::path& fixed, const fs::path&) {
             fs::create_directory(fixed);
             chmod(fixed.c_str(), 0777);
         }},
        {"group-readable folder",
         [](const fs::path& fixed, const fs::path&) {
             fs::create_directory(fixed);
             chmod(fixed.c_str(), 0750);
         }},
        {"link to a private folder",
         [](const fs::path& fixed, const fs::path& root) {
             fs::create_directory(root / "elsewhere");
             chmod((root / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(root / "elsewhere", fixed);
         }},
        {"regular file",
         [](const fs::path& fixed, const fs::path&) { std::ofstream(fixed) << "x"; }},
        {"folder of another user",
         [](const fs::path& fixed, const fs::path&) {
             fs::create_directory(fixed);
             chmod(fixed.c_str(), 0700);
             // Only root can hand a folder to someone else; elsewhere the
             // folder stays ours and the case below is skipped.
             if (getuid() == 0) (void)!chown(fixed.c_str(), 65534, 65534);
         }},
    };
    for (const auto& c : cases) {
        if (std::string_view(c.what) == "folder of another user" && getuid() != 0) continue;
        testing::TempHome temp;
        fs::path parent = temp.root() / "shared-tmp";
        fs::create_directory(parent);
        fs::path fixed = parent / ("vindara-" + std::to_string(getuid()));
        c.prepare(fixed, temp.root());

        fs::path chosen = private_home_fallback(parent);
        EXPECT_NE(chosen, fixed) << c.what;
        EXPECT_EQ(chosen.parent_path(), parent) << c.what;
        EXPECT_TRUE(is_private_folder(chosen)) << c.what;
        EXPECT_EQ(private_home_fallback(parent), chosen) << c.what;
    }
}

fs::path g_exit_parent;
fs::path g_made_before_exit;

// The fresh folder is the process's for its whole life, its exit included: a
// thread may still ask for the home folder after the static destructors ran.
TEST(PrivateHomeFallback, TheFolderMadeIsStillKnownWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempHome temp;
    g_exit_parent = temp.root() / "shared-tmp";
    fs::create_directory(g_exit_parent);
    // Someone else holds the fixed name: a fresh folder is made and kept.
    std::ofstream(g_exit_parent / ("vindara-" + std::to_string(getuid()))) << "x";
    EXPECT_EXIT(
        {
            // Registered before the folder is made, so it runs after what
            // making it built has been destroyed, if it is destroyed at all.
            std::atexit([] {
                std::_Exit(private_home_fallback(g_exit_parent) == g_made_before_exit ? 0 : 3);
            });
            g_made_before_exit = private_home_fallback(g_exit_parent);
            std::exit(is_private_folder(g_made_before_exit) ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vindara
