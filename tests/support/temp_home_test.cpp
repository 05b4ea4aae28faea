/*
 * Sets a known HOME, then checks that a TempHome points each variable at an existing folder, keeps
 * the runtime folder at 0700 and lets GLib find its pictures folder. Leaving scope must remove the
 * tree and bring HOME back.
 */
#include "support/temp_home.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace vindara::testing {
namespace {

TEST(TempHome, PointsEveryUserFolderIntoAPrivateTreeAndRemovesIt) {
    // A fixed value outside the tree, so the last check shows that HOME was restored rather than
    // left at its temporary value.
    setenv("HOME", "/home/real-user", 1);
    std::filesystem::path root;
    {
        TempHome home;
        root = home.root();
        const std::pair<const char*, std::filesystem::path> expected[] = {
            {"HOME", home.home()},
            {"XDG_CONFIG_HOME", home.config_home()},
            {"XDG_DATA_HOME", home.data_home()},
            {"XDG_STATE_HOME", home.state_home()},
            {"XDG_CACHE_HOME", home.cache_home()},
            {"XDG_RUNTIME_DIR", home.runtime_dir()},
        };
        for (const auto& [name, path] : expected) {
            ASSERT_NE(std::getenv(name), nullptr) << name;
            EXPECT_EQ(std::getenv(name), path.string()) << name;
            EXPECT_TRUE(std::filesystem::is_directory(path)) << name;
        }
        struct stat info {};
        ASSERT_EQ(stat(home.runtime_dir().c_str(), &info), 0);
        // Only the permission bits are compared; the file type bits are masked off.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // GLib caches the special folders, so reloading makes it read the new user-dirs.dirs.
        g_reload_user_special_dirs_cache();
        EXPECT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES), home.pictures().string());
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_STREQ(std::getenv("HOME"), "/home/real-user");
}

}  // namespace
}  // namespace vindara::testing
