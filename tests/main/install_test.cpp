// `cmake --install` into a staging folder (DESTDIR): the tree a package or
// `make install` gets, the desktop entry and metainfo the desktop tools
// accept, and an installed program that finds its tables and icons from where
// it lies, with the prefix nowhere among the desktop's data folders.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSource = VINDARA_SOURCE_DIR;
const char* const kTableCodes[] = {"en", "de", "es", "fr", "bs", "sr", "sr-Cyrl", "hr"};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Installs the build into `stage` under the default prefix; the prefix's
// folder inside the stage.
fs::path install_into(const fs::path& stage) {
    ScopedEnv env;
    env.set("DESTDIR", stage.string());
    auto run =
        run_program({"cmake", "--install", VINDARA_BINARY_DIR, "--prefix", "/usr/local"}, 300s);
    EXPECT_TRUE(run.has_value());
    if (run) {
        EXPECT_EQ(run->exit_status, 0) << run->output;
    }
    return stage / "usr" / "local";
}

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

TEST(Install, StagedTreeHoldsTheAgentItsTablesIconsAndEntries) {
    TempDir stage("vindara-stage");
    const fs::path prefix = install_into(stage.path());

    std::map<std::string, fs::path> expected = {
        {"bin/vindara", fs::path(VINDARA_BINARY_DIR) / "src/main/vindara"},
        {"share/metainfo/dev.tormel.vindara.metainfo.xml",
         kSource / "data/dev.tormel.vindara.metainfo.xml"},
        {"share/applications/dev.tormel.vindara.desktop", {}},
    };
    for (const auto& layer : kLocaleLayers) {
        for (const char* code : kTableCodes) {
            const std::string file = std::string(layer) + "/" + code + ".strings";
            expected["share/vindara/locales/" + file] = kSource / "locales" / file;
        }
    }
    const fs::path icons = kSource / "data/icons";
    for (const auto& entry : fs::recursive_directory_iterator(icons / "hicolor")) {
        // hicolor's index.theme belongs to the theme's own package.
        if (entry.is_directory() || entry.path().filename() == "index.theme") continue;
        expected["share/icons/" + fs::relative(entry.path(), icons).string()] = entry.path();
    }
    std::set<std::string> expected_names;
    for (const auto& [name, source] : expected) expected_names.insert(name);
    EXPECT_EQ(files_under(prefix), expected_names);
    for (const auto& [name, source] : expected) {
        if (source.empty() || name == "bin/vindara") continue;
        EXPECT_EQ(read_file(prefix / name), read_file(source)) << name;
    }
    const auto agent = fs::status(prefix / "bin/vindara").permissions();
    EXPECT_NE(agent & fs::perms::owner_exec, fs::perms::none);
}

TEST(Install, DesktopEntryIsValidAndOpensKWinsScreenshotInterface) {
    TempDir stage("vindara-stage");
    const fs::path prefix = install_into(stage.path());
    const fs::path entry = prefix / "share/applications/dev.tormel.vindara.desktop";

    auto validate = run_program({"desktop-file-validate", entry.string()}, 60s);
    ASSERT_TRUE(validate.has_value());
    EXPECT_EQ(validate->exit_status, 0) << validate->output;
    auto appstream =
        run_program({"appstreamcli", "validate", "--no-net",
                     (prefix / "share/metainfo/dev.tormel.vindara.metainfo.xml").string()},
                    60s);
    ASSERT_TRUE(appstream.has_value());
    EXPECT_EQ(appstream->exit_status, 0) << appstream->output;

    auto keys = GUniquePtr<GKeyFile>(g_key_file_new());
    GErrorHolder error;
    ASSERT_TRUE(g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, error.out()));
    // KWin compares the caller's executable with Exec's first word made
    // canonical: a bare program name never matches. Type, Name, Exec, Icon and
    // Terminal are those of the launch-at-login entry the agent writes.
    const std::map<std::string, std::string> fields = {
        {"Type", "Application"},
        {"Name", "Vindara"},
        {"Exec", "/usr/local/bin/vindara"},
        {"Icon", "dev.tormel.vindara"},
        {"Terminal", "false"},
        {"Categories", "Utility;Graphics;"},
        {"StartupNotify", "false"},
        {"X-KDE-DBUS-Restricted-Interfaces", "org.kde.KWin.ScreenShot2"},
    };
    for (const auto& [key, value] : fields) {
        auto text = GCharPtr::adopt(
            g_key_file_get_value(keys.get(), "Desktop Entry", key.c_str(), nullptr));
        ASSERT_NE(text.get(), nullptr) << key;
        EXPECT_EQ(std::string(text.get()), value) << key;
    }
}

std::map<std::string, std::string> probe_lines(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
    }
    return lines;
}

TEST(Install, InstalledProgramFindsItsTablesAndIconsFromWhereItLies) {
    TempDir stage("vindara-stage");
    const fs::path prefix = install_into(stage.path());
    const fs::path share = prefix / "share";

    auto version = run_program({(prefix / "bin/vindara").string(), "--version"});
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->output, "Vindara 1.0.2\n");

    // A program beside the installed agent resolves its data the same way.
    const fs::path probe = prefix / "bin/vindara-install-probe";
    fs::copy_file(VINDARA_INSTALL_PROBE, probe);

    TempHome home;
    TestDisplay display;
    ScopedEnv env;
    env.unset("VINDARA_LOCALES_DIR");
    // Neither the staged prefix nor /usr/local is a data folder here: the
    // icons must come from the installed tree itself.
    env.set("XDG_DATA_DIRS", "/usr/share");
    // fontconfig keeps its caches for the life of a GTK process.
    env.set("ASAN_OPTIONS", "detect_leaks=0");
    auto run = run_program({probe.string()}, 60s);
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->exit_status, 0) << run->output;
    auto lines = probe_lines(run->output);

    EXPECT_EQ(lines["locales"], (share / "vindara/locales").string()) << run->output;
    EXPECT_EQ(lines["menu.quit"], "Vindara beenden");
    EXPECT_EQ(lines["data"], share.string());
    EXPECT_EQ(lines["tray-pixmaps"], "6");
    const std::string theme = (share / "icons/hicolor").string() + "/";
    for (const char* icon : {"app-icon", "tray-icon", "symbolic-icon"}) {
        EXPECT_TRUE(lines[icon].starts_with(theme)) << icon << ": " << lines[icon];
    }
    EXPECT_EQ(lines["symbolic-loads"], "yes");
}

}  // namespace
}  // namespace vindara::testing
