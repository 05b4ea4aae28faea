/*
 * Checks sandbox detection: a snap scope read from cgroup text, and is_sandboxed, which consults a
 * marker file and a cgroup file.
 */
#include "utilities/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace vindara {
namespace {

TEST(Sandbox, SnapIsReadFromCgroupV1AndV2Lines) {
    struct Case {
        const char* text;
        bool snap;
    };
    // The cases accept the snap scope on a unified 0:: line, under freezer and under name=systemd,
    // and reject the same path under cpu,cpuacct, a scope whose name only starts with snap,
    // /snap.x/inner, garbage and empty text.
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "snap.vindara.vindara-1b2c.scope\n",
         true},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", false},
        {"12:freezer:/snap.vindara.vindara\n1:name=systemd:/user.slice\n", true},
        {"1:name=systemd:/user.slice/snap.vindara.vindara-77.scope\n", true},
        {"4:cpu,cpuacct:/snap.vindara.vindara\n", false},
        {"0::/user.slice/app.slice/snapper.scope\n", false},
        {"0::/snap.x/inner\n", false},
        {"garbage\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cgroup_text_marks_snap(c.text), c.snap) << c.text;
}

TEST(Sandbox, FlatpakMarkerOrSnapCgroup) {
    testing::TempHome temp;
    auto flatpak = temp.root() / "flatpak-info";
    auto cgroup = temp.root() / "cgroup";
    std::ofstream(cgroup) << "0::/user.slice/session-2.scope\n";
    EXPECT_FALSE(is_sandboxed(flatpak, cgroup));
    std::ofstream(flatpak) << "[Application]\n";
    EXPECT_TRUE(is_sandboxed(flatpak, cgroup));
    std::filesystem::remove(flatpak);
    std::ofstream(cgroup) << "0::/user.slice/snap.vindara.vindara-1.scope\n";
    EXPECT_TRUE(is_sandboxed(flatpak, cgroup));
    // With no marker and no cgroup file to read, the answer is not sandboxed.
    EXPECT_FALSE(is_sandboxed(flatpak, temp.root() / "missing"));
}

}  // namespace
}  // namespace vindara
