/*
 * Exercises the JSON-backed settings store: defaults, loading and saving, typed getters and
 * setters, revisions and observers, and how it copes with broken, odd or unwritable files. Each
 * AppSettingsTest case opens suites under a unique name and path in a temporary home, so tables
 * never mix, and table_of forces a save and parses the file to see the whole table. Saves write
 * keys sorted by byte through a temporary that replaces the file, with mode 0600. Each save raises
 * the handle's revision and then runs the observers. Problems are reported on stderr, and in a KDE
 * session also as a Plasma notice.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "settings/settings_cases.h"
#include "settings/settings_file.h"
#include "support/fake_plasma_osd.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "utilities/capture_hud.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, because the stream has nothing to give.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Parent folders are made first, so a test can write below a config home that does not yet hold
// the folder.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The table a fresh suite holds when it has no file; every value is text, numbers and booleans
// included.
const SettingsTable kDefaults = {
    {"captureKeyCode", "57"},        {"captureModifiers", "5"},
    {"captureWindowKeyCode", "119"}, {"captureWindowModifiers", "5"},
    {"captureScreenKeyCode", "115"}, {"captureScreenModifiers", "5"},
    {"saveFormat", "png"},           {"uploadFormat", "png"},
    {"includeCursor", "false"},      {"sendAnalytics", "false"},
    {"showTrayIcon", "true"},        {"includeWindowShadow", "false"},
};

// Each test opens its own suite, so tables never leak between cases.
class AppSettingsTest : public ::testing::Test {
  protected:
    // count_ gives each call a suite name and a file of its own. Without with_file no file exists,
    // which is how the no-file cases begin.
    AppSettings open(const std::string& file_bytes = {}, bool with_file = false) {
        fs::path path = home_.config_home() / "vindara" / ("s" + std::to_string(count_) + ".json");
        if (with_file) write_file(path, file_bytes);
        return open_settings_suite("test-" + std::to_string(count_++), path);
    }
    AppSettings open_with_file(const std::string& bytes) { return open(bytes, true); }

    // The whole table, as the next save would write it.
    SettingsTable table_of(const AppSettings& settings) {
        settings_save(settings);
        return parse_settings_file(read_file(*settings.path)).value();
    }

    testing::TempHome home_;
    int count_ = 0;
};

TEST_F(AppSettingsTest, WithoutAFileHoldsTheDefaultsAndWritesOnlyOnSave) {
    AppSettings settings = open();
    // Reading defaults writes nothing: the file appears only with the explicit save below.
    EXPECT_FALSE(fs::exists(*settings.path));
    for (const auto& [key, value] : kDefaults) EXPECT_EQ(settings_get_string(settings, key), value);
    EXPECT_EQ(settings_get_string(settings, "appLanguage"), std::nullopt);
    EXPECT_FALSE(fs::exists(*settings.path));

    settings_save(settings);
    // Keys come out sorted, with two spaces of indent and every value a string, and there is no
    // newline after the closing brace.
    EXPECT_EQ(read_file(*settings.path),
              "{\n"
              "  \"captureKeyCode\": \"57\",\n"
              "  \"captureModifiers\": \"5\",\n"
              "  \"captureScreenKeyCode\": \"115\",\n"
              "  \"captureScreenModifiers\": \"5\",\n"
              "  \"captureWindowKeyCode\": \"119\",\n"
              "  \"captureWindowModifiers\": \"5\",\n"
              "  \"includeCursor\": \"false\",\n"
              "  \"includeWindowShadow\": \"false\",\n"
              "  \"saveFormat\": \"png\",\n"
              "  \"sendAnalytics\": \"false\",\n"
              "  \"showTrayIcon\": \"true\",\n"
              "  \"uploadFormat\": \"png\"\n"
              "}");
}

TEST_F(AppSettingsTest, SavedFileHasKeysInByteOrderAndNoTemporaryLeftBehind) {
    AppSettings settings = open();
    settings_put_string(settings, "appLanguage", "de");
    settings_put_string(settings, "annotationTool", "arrow");
    // Upper is written first because byte order puts U (0x55) before every lower-case letter, such
    // as a (0x61).
    settings_put_string(settings, "Upper", "x");
    // Removed defaults stay out of the file: a save writes only what the table holds.
    for (const auto& [key, value] : kDefaults) settings_remove(settings, key);
    // settings_set_string stores and saves in one step, which is why the file can be read straight
    // after without settings_save.
    settings_set_string(settings, "onboarding.step", "1");

    EXPECT_EQ(read_file(*settings.path),
              "{\n"
              "  \"Upper\": \"x\",\n"
              "  \"annotationTool\": \"arrow\",\n"
              "  \"appLanguage\": \"de\",\n"
              "  \"onboarding.step\": \"1\"\n"
              "}");
    fs::path temporary = *settings.path;
    // For s0.json the temporary is s0.json.tmp, and it must be gone once the save is done.
    temporary.replace_extension("json.tmp");
    EXPECT_FALSE(fs::exists(temporary));
    // Restore tokens and the installation id live here: the file is private.
    struct stat info {};
    ASSERT_EQ(stat(settings.path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppSettingsTest, FileMembersOverrideDefaultsAndOddMembersAreSkipped) {
    // Numbers and booleans keep their JSON text (5.0 stays "5.0"), null and arrays are skipped,
    // and for a duplicate key the later member wins.
    AppSettings settings = open_with_file(R"({
        "captureKeyCode": 65, "includeCursor": true, "saveFormat": "jpeg",
        "appLanguage": null, "toolShortcuts": ["p"], "annotationStrokeWidth": 5.0,
        "onboarding.step": "1", "onboarding.step": "2"})");
    SettingsTable expected = kDefaults;
    expected["captureKeyCode"] = "65";
    expected["includeCursor"] = "true";
    expected["saveFormat"] = "jpeg";
    expected["annotationStrokeWidth"] = "5.0";
    expected["onboarding.step"] = "2";
    EXPECT_EQ(table_of(settings), expected);
}

TEST_F(AppSettingsTest, BrokenFileGivesOnlyTheDefaults) {
    // Each of these makes the whole file count as broken: a top-level array, text after the
    // object, a bad UTF-8 sequence, nesting 129 levels deep, or no bytes at all. Not even the
    // well-formed captureKeyCode is kept.
    const std::string files[] = {
        R"([{"captureKeyCode": "65"}])",
        R"({"captureKeyCode": "65"} trailing)",
        "{\"captureKeyCode\": \"65\", \"x\": \"\xC3\x28\"}",
        "{\"captureKeyCode\": \"65\", \"deep\": " + std::string(129, '[') + std::string(129, ']') +
            "}",
        "",
    };
    for (const auto& bytes : files) EXPECT_EQ(table_of(open_with_file(bytes)), kDefaults) << bytes;
}

TEST_F(AppSettingsTest, BrokenFileIsSetAsideAndNamedBeforeTheFirstSaveReplacesIt) {
    const std::string files[] = {
        "{\"captureKeyCode\": \"65\", \"x\": \"\xC3\x28\"}",   // one bad UTF-8 byte
        R"({"captureKeyCode": "65", "saveFormat": "jpeg",})",  // a trailing comma
    };
    for (const auto& bytes : files) {
        SCOPED_TRACE(bytes);
        ::testing::internal::CaptureStderr();
        AppSettings settings = open_with_file(bytes);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const fs::path& path = *settings.path;
        // Loading reports the problem once on stderr, naming both the file and the place it will
        // be moved to.
        EXPECT_EQ(said, "Vindara: the settings file " + path.string() +
                            " is not a settings file; using the defaults, and it is moved to " +
                            path.string() + ".broken before settings are saved\n");
        EXPECT_EQ(read_file(path), bytes);  // reading alone changes nothing

        // The first save moves the broken file to .broken and only then writes the new one.
        settings_set_string(settings, "showTrayIcon", "false");
        EXPECT_EQ(read_file(path.string() + ".broken"), bytes);
        EXPECT_EQ(parse_settings_file(read_file(path)).value().at("showTrayIcon"), "false");
        // Only the file that was found broken is set aside, once.
        settings_set_string(settings, "showTrayIcon", "true");
        EXPECT_FALSE(fs::exists(path.string() + ".broken-2"));
        EXPECT_EQ(read_file(path.string() + ".broken"), bytes);
    }
    // An empty file has nothing to keep.
    AppSettings empty = open_with_file("");
    settings_save(empty);
    EXPECT_FALSE(fs::exists(empty.path->string() + ".broken"));
}

TEST_F(AppSettingsTest, FileThatIsNoRegularFileIsNeitherReadNorReplaced) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // Each case is reported on stderr, read as defaults and left exactly as it was, whatever the
    // later saves do.
    const Case cases[] = {
        // A pipe nobody writes to: reading it would wait forever.
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        // Reading it would never end.
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
        {"huge file",
         [](const fs::path& p) {
             std::ofstream(p) << R"({"appLanguage": "de"})";
             // (16u << 20) + 1 is 16,777,217 bytes, one byte over 16 MiB, so even the valid JSON
             // at its start is not read.
             fs::resize_file(p, (16u << 20) + 1);
         },
         "larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = home_.config_home() / "vindara" / (std::to_string(count_) + ".json");
        fs::create_directories(path.parent_path());
        c.make(path);
        // symlink_status looks at the entry itself, so a link counts as a link rather than as what
        // it points to.
        const auto before = fs::symlink_status(path).type();
        // Only a regular file has a size worth comparing; the other cases get zero, which skips
        // the size check below.
        const auto size = fs::is_regular_file(fs::symlink_status(path)) ? fs::file_size(path) : 0;

        ::testing::internal::CaptureStderr();
        AppSettings settings = open_settings_suite("odd-" + std::to_string(count_++), path);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "Vindara: the settings file " + path.string() + " is " + c.reason +
                               "; using the defaults and leaving it as it is\n");
        EXPECT_EQ(settings_get_string(settings, "captureKeyCode"), "57");
        EXPECT_EQ(settings_get_string(settings, "appLanguage"), std::nullopt);

        // Later saves keep working in memory and never replace the user's file.
        settings_set_string(settings, "appLanguage", "fr");
        settings_save(settings);
        EXPECT_EQ(settings_get_string(settings, "appLanguage"), "fr");
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        if (size) {
            EXPECT_EQ(fs::file_size(path), size);
        }
        if (c.what == std::string("link to /dev/zero")) {
            EXPECT_EQ(fs::read_symlink(path), "/dev/zero");
        }
        // Each case adds one entry, and count_ has already counted it: after the first case count_
        // is 1 and the folder holds only 0.json. Any temporary or .broken file left behind raises
        // the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}),
                  static_cast<std::ptrdiff_t>(count_))
            << "a temporary was left behind";
    }
}

TEST_F(AppSettingsTest, LinkedSettingsFileIsReadAndSavedThroughTheLink) {
    // As a dotfile manager keeps it: the real file elsewhere, a link in place.
    const fs::path real = home_.root() / "dotfiles" / "vindara.json";
    write_file(real, R"({"appLanguage": "de"})");
    const fs::path link = home_.config_home() / "vindara" / "linked.json";
    fs::create_directories(link.parent_path());
    fs::create_symlink(real, link);

    ::testing::internal::CaptureStderr();
    // A link to a regular file is read without complaint, unlike the link to /dev/zero above.
    AppSettings settings = open_settings_suite("linked", link);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(settings_get_string(settings, "appLanguage"), "de");

    // The save writes into the real file and keeps the link, rather than putting a plain file in
    // the link's place.
    settings_set_string(settings, "appLanguage", "es");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), real);
    EXPECT_EQ(parse_settings_file(read_file(real)).value().at("appLanguage"), "es");
}

TEST_F(AppSettingsTest, GetIntAcceptsOnlyASignAndDigits) {
    struct Case {
        std::optional<std::string> stored;
        std::int64_t expected;
    };
    // Only an optional single sign followed by ASCII digits is read, and leading zeros are fine.
    // Anything else, including one past INT64_MAX or INT64_MIN, gives the default -1.
    const Case cases[] = {
        {std::nullopt, -1},
        {"57", 57},
        {"+12", 12},
        {"-0", 0},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", -1},
        {"-9223372036854775809", -1},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {"+-1", -1},
        {"--1", -1},
        {"++1", -1},
        {" 5", -1},
        {"5 ", -1},
        {"5.0", -1},
        {"0x10", -1},
        {"1e3", -1},
        {"word", -1},
        {"\xD9\xA3", -1},  // Arabic-Indic three is not an ASCII digit
    };
    AppSettings settings = open();
    for (const auto& c : cases) {
        // Each case overwrites, or clears, what the previous case left under n.
        store_or_remove(settings, "n", c.stored);
        EXPECT_EQ(settings_get_int(settings, "n", -1), c.expected) << c.stored.value_or("absent");
    }
}

TEST_F(AppSettingsTest, BooleansAreTrueOnlyForOneAndTrue) {
    AppSettings settings = open();
    EXPECT_TRUE(settings_get_bool(settings, "absent", true));
    EXPECT_FALSE(settings_get_bool(settings, "absent", false));
    // Only the exact texts 1 and true read as true. Any other stored text reads false even with a
    // true default; the default applies only to an absent key.
    for (const char* text : {"1", "true"}) {
        settings_put_string(settings, "b", text);
        EXPECT_TRUE(settings_get_bool(settings, "b", false)) << text;
    }
    for (const char* text : {"TRUE", "True", "yes", "0", "false", "", " true"}) {
        settings_put_string(settings, "b", text);
        EXPECT_FALSE(settings_get_bool(settings, "b", true)) << text;
    }
}

TEST_F(AppSettingsTest, ApiBaseUrlIsTheStoredHttpUrlOrTheBuiltInOne) {
    const std::string builtin(kDefaultApiBaseUrl);
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, builtin},
        {"", builtin},
        {"https://example.test", "https://example.test"},
        {"  https://example.test/api///  ", "https://example.test/api"},
        {"\thttp://127.0.0.1:8080/\n", "http://127.0.0.1:8080"},
        {"http://x", "http://x"},
        {"https://", builtin},
        {"http://", builtin},
        {"https:///", builtin},  // nothing left once the slashes go
        {"HTTPS://example.test", builtin},
        {"ftp://example.test", builtin},
        {"example.test", builtin},
    };
    AppSettings settings = open();
    for (const auto& c : cases) {
        store_or_remove(settings, "apiBaseURL", c.stored);
        EXPECT_EQ(settings_api_base_url(settings), c.expected) << c.stored.value_or("absent");
    }
    // The built-in URL already has the shape the reader produces: https, and no trailing slash.
    EXPECT_EQ(builtin.rfind("https://", 0), 0u);
    EXPECT_NE(builtin.back(), '/');
}

TEST_F(AppSettingsTest, RestoreTokenSavesOnlyWhenItChanges) {
    struct Step {
        std::optional<std::string> token;
        std::optional<std::string> stored_after;
        std::uint64_t saves;
    };
    // Each step gives the token passed, what must be stored afterwards and how many saves the call
    // makes. A save happens only when the stored token changes, and an empty or absent token
    // clears it.
    const Step steps[] = {
        {std::nullopt, std::nullopt, 0},  // nothing stored, nothing given
        {"", std::nullopt, 0},           {"tok-1", "tok-1", 1},
        {"tok-1", "tok-1", 0},                                             // same token again
        {"tok-2", "tok-2", 1},           {"", std::nullopt, 1},            // empty clears
        {"tok-3", "tok-3", 1},           {std::nullopt, std::nullopt, 1},  // none clears
        {std::nullopt, std::nullopt, 0},
    };
    AppSettings settings = open();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        // The difference in revision across one call counts the saves that call made.
        std::uint64_t before = settings.current_revision();
        std::optional<std::string_view> token;
        if (step.token) token = *step.token;
        store_portal_restore_token(settings, token);
        EXPECT_EQ(settings.current_revision() - before, step.saves) << "step " << i;
        EXPECT_EQ(settings_get_string(settings, "portalRestoreToken"), step.stored_after)
            << "step " << i;
        // After a save the file must agree: the key is present exactly when a token is stored.
        if (step.saves) {
            EXPECT_EQ(parse_settings_file(read_file(*settings.path))->count("portalRestoreToken"),
                      step.stored_after ? 1u : 0u)
                << "step " << i;
        }
    }
    // A stored empty value counts as nothing stored.
    settings_put_string(settings, "portalRestoreToken", "");
    // Clearing a stored empty token finds nothing to change, so no save follows.
    std::uint64_t before = settings.current_revision();
    store_portal_restore_token(settings, std::nullopt);
    EXPECT_EQ(settings.current_revision(), before);
}

TEST_F(AppSettingsTest, EverySaveRaisesTheRevisionAndThenCallsObservers) {
    AppSettings settings = open();
    // A copy shares its revision and observers with the handle it came from: one save through each
    // gives revision 2.
    AppSettings copy = settings;
    EXPECT_EQ(settings.current_revision(), 0u);
    settings_save(settings);
    settings_save(copy);
    EXPECT_EQ(settings.current_revision(), 2u);

    std::vector<std::string> seen;
    // The observer reads the file when it runs, so the fr in its snapshot shows it runs after the
    // write. It was added on settings, yet it runs for a save made through copy.
    settings_add_observer(settings, [&] { seen.push_back(read_file(*settings.path)); });
    settings_set_string(copy, "appLanguage", "fr");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("\"appLanguage\": \"fr\""), std::string::npos);
    // Stores without a save raise nothing.
    settings_put_string(settings, "a", "b");
    settings_remove(settings, "a");
    // 3 is the two saves above plus the one made by settings_set_string.
    EXPECT_EQ(settings.current_revision(), 3u);
}

TEST_F(AppSettingsTest, HandlesOnOneSuiteShareTheTableButNotTheRevision) {
    fs::path path = home_.config_home() / "shared.json";
    // Opening the same suite name again gives back the table already held for it, unsaved changes
    // included.
    AppSettings first = open_settings_suite("shared-suite", path);
    settings_put_string(first, "appLanguage", "hr");
    AppSettings second = open_settings_suite("shared-suite", path);
    EXPECT_EQ(settings_get_string(second, "appLanguage"), "hr");
    settings_save(second);
    // Each opened handle keeps its own revision, so the save through second leaves first at zero.
    EXPECT_EQ(first.current_revision(), 0u);
    EXPECT_EQ(second.current_revision(), 1u);
}

TEST_F(AppSettingsTest, FailedWriteIsToldOnceAndKeepsTheTable) {
    // A regular file where the settings folder should be.
    const fs::path blocked = home_.config_home() / "blocked";
    // A regular file where the folder should be makes creating the folder fail with Not a
    // directory.
    write_file(blocked, "not a folder");
    AppSettings settings = open_settings_suite("blocked", blocked / "settings.json");
    const std::string told = "Vindara: the settings could not be saved to " +
                             (blocked / "settings.json").string() +
                             ": Not a directory; changes last only until the agent quits\n";

    ::testing::internal::CaptureStderr();
    settings_set_string(settings, "appLanguage", "es");
    settings_set_string(settings, "includeCursor", "true");
    // Two failing saves produce one message, yet each still raises the revision, and both values
    // stay in memory.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), told);
    EXPECT_EQ(settings.current_revision(), 2u);
    EXPECT_EQ(settings_get_string(settings, "appLanguage"), "es");
    EXPECT_EQ(settings_get_string(settings, "includeCursor"), "true");
    EXPECT_EQ(read_file(blocked), "not a folder");

    // Once a save has gone through, the next failure is told again.
    fs::remove(blocked);
    ::testing::internal::CaptureStderr();
    settings_save(settings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(parse_settings_file(read_file(blocked / "settings.json")).value().at("includeCursor"),
              "true");
    fs::remove_all(blocked);
    write_file(blocked, "not a folder");
    ::testing::internal::CaptureStderr();
    // After that success, a new failure is reported again with the same text.
    settings_set_string(settings, "includeCursor", "false");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), told);

    // The settings path itself is a folder: the rename fails, the old entry stays.
    fs::create_directories(home_.config_home() / "dir.json");
    AppSettings other = open_settings_suite("dir", home_.config_home() / "dir.json");
    settings_save(other);
    EXPECT_TRUE(fs::is_directory(home_.config_home() / "dir.json"));
    EXPECT_FALSE(fs::exists(home_.config_home() / "dir.json.tmp"));
}

// The user hears of it too, on screen: once, and again only after a save
// went through. A KDE session shows its notices through Plasma, so they are
// seen without a display.
TEST(SettingsSaveNotice, AFolderThatRefusesWritesIsToldOnceUntilASaveSucceeds) {
    testing::TempHome home;
    testing::TestBus bus;
    testing::ScopedEnv env;
    // Notices then go through the fake Plasma OSD on the test bus, with no window involved.
    testing::use_kde_session_without_display(env);
    testing::FakePlasmaOsd plasma(bus);
    const fs::path blocked = home.config_home() / "blocked";
    write_file(blocked, "not a folder");
    AppSettings settings = open_settings_suite("notice", blocked / "settings.json");

    const std::string notice = "Settings couldn't be saved; changes last only until Vindara quits.";
    // The notices since the last call, in the order of their texts, once a
    // notice of the test's own has come beside the saves' one. Notices go
    // out independently, so a second one of the saves' would show here or in
    // the next round.
    std::size_t seen = 0;
    // The test's own marker, shown after the saves, acts as a fence: the loop runs until the
    // marker arrives along with at least one save notice. seen then moves past everything
    // collected, and sorting removes any dependence on arrival order.
    auto notices_until = [&](const std::string& marker) {
        show_hud_text(marker);
        std::vector<std::string> texts;
        EXPECT_TRUE(testing::run_main_loop_until([&] {
            const auto calls = plasma.calls();
            texts.clear();
            for (std::size_t i = seen; i < calls.size(); ++i) texts.push_back(calls[i].text);
            return std::count(texts.begin(), texts.end(), marker) == 1 &&
                   std::count(texts.begin(), texts.end(), notice) >= 1;
        }));
        seen += texts.size();
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    ::testing::internal::CaptureStderr();
    settings_set_string(settings, "includeCursor", "true");
    settings_set_string(settings, "includeWindowShadow", "true");
    // Two failing saves give one notice. When sorted it comes before first, because upper-case
    // letters sort before lower-case ones.
    EXPECT_EQ(notices_until("first"), (std::vector<std::string>{notice, "first"}));

    fs::remove(blocked);
    // A successful save between the failures rearms the notice, so the next two failures give
    // exactly one notice again.
    settings_save(settings);
    fs::remove_all(blocked);
    write_file(blocked, "not a folder");
    settings_set_string(settings, "includeCursor", "false");
    settings_set_string(settings, "includeCursor", "true");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(notices_until("second"), (std::vector<std::string>{notice, "second"}));
}

TEST_F(AppSettingsTest, SettingsPathFollowsConfigHomeThenTheHomeFolder) {
    // XDG_CONFIG_HOME is used when it is set and not empty.
    EXPECT_EQ(default_settings_path(), home_.config_home() / "vindara" / "settings.json");
    // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to HOME/.config.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(default_settings_path(), home_.home() / ".config" / "vindara" / "settings.json");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(default_settings_path(), home_.home() / ".config" / "vindara" / "settings.json");
    unsetenv("HOME");
    // With no HOME either, the path still ends in settings.json and does not start with /tmp/.
    fs::path path = default_settings_path();
    EXPECT_NE(path.string().rfind("/tmp/", 0), 0u) << path;
    EXPECT_EQ(path.filename(), "settings.json");
}

TEST_F(AppSettingsTest, TypedSettersStoreTheirTextAndSave) {
    AppSettings settings = open();
    // Each typed setter saves, so the five calls here give revision 5; zero days is stored like
    // any other number.
    set_share_expiration_days(settings, 7);
    EXPECT_EQ(settings_get_string(settings, "shareExpirationDays"), "7");
    set_share_expiration_days(settings, 0);
    EXPECT_EQ(settings_get_string(settings, "shareExpirationDays"), "0");

    set_save_directory(settings, fs::path("/home/u/Bilder/caf\xC3\xA9"));
    EXPECT_EQ(settings_get_string(settings, "saveDirectoryPath"), "/home/u/Bilder/caf\xC3\xA9");
    set_save_directory(settings, fs::path("/home/u/\xFFx"));
    EXPECT_EQ(settings_get_string(settings, "saveDirectoryPath"), "/home/u/\xEF\xBF\xBDx");
    // An absent folder removes the key, and the saved table holds no entry for it.
    set_save_directory(settings, std::nullopt);
    EXPECT_EQ(settings_get_string(settings, "saveDirectoryPath"), std::nullopt);
    EXPECT_EQ(settings.current_revision(), 5u);
    EXPECT_EQ(table_of(settings).count("saveDirectoryPath"), 0u);
}

TEST_F(AppSettingsTest, StrokeWidthIsStoredAsPlainDecimalAndReadBackWithinBounds) {
    struct Written {
        double width;
        const char* text;
    };
    // Widths are written as plain decimals with no exponent and no trailing zeros: 1e-7 as
    // 0.0000001, and 1e21 as a 1 followed by 21 zeros.
    const Written written[] = {
        {15.0, "15"}, {2.5, "2.5"},        {0.1, "0.1"},
        {60, "60"},   {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
    };
    AppSettings settings = open();
    for (const auto& w : written) {
        set_annotation_stroke_width(settings, w.width);
        EXPECT_EQ(settings_get_string(settings, "annotationStrokeWidth"), w.text);
    }

    struct Read {
        std::optional<std::string> stored;
        double width;
    };
    // A read accepts a finite value above zero and at most 1000, in forms such as +4 or 1e1. Zero,
    // negatives, infinities, NaN, 1e308, 1001, trailing text and a leading space all give the
    // default of 15.
    const Read reads[] = {
        {std::nullopt, 15}, {"", 15},    {"abc", 15},  {"0", 15},      {"-3", 15},
        {"-0", 15},         {"inf", 15}, {"-inf", 15}, {"nan", 15},    {"1e308", 15},
        {"1001", 15},       {"4x", 15},  {" 4", 15},   {"2.5", 2.5},   {"100", 100},
        {"+4", 4},          {"1e1", 10}, {"5.0", 5},   {"1000", 1000}, {"0.0000001", 1e-7},
    };
    for (const auto& r : reads) {
        store_or_remove(settings, "annotationStrokeWidth", r.stored);
        double width = settings_annotation_stroke_width(settings);
        EXPECT_TRUE(std::isfinite(width));
        EXPECT_EQ(width, r.width) << r.stored.value_or("absent");
    }
}

// Saves from many threads at once must take turns on the one temporary file:
// every file a reader can see is whole and holds every key.
TEST_F(AppSettingsTest, ConcurrentSavesAlwaysLeaveACompleteFile) {
    constexpr int kThreads = 8;
    constexpr int kSaves = 100;
    AppSettings settings = open();
    SettingsTable expected_keys = kDefaults;
    // Only the keys of expected_keys are used; its empty values are never compared.
    for (int t = 0; t < kThreads; ++t) {
        std::string key = "thread" + std::to_string(t);
        settings_put_string(settings, key, "start");
        expected_keys[key] = "";
    }
    // This first save is revision 1, made before any thread starts.
    settings_save(settings);

    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    // The reader parses the file again and again until the writers finish, and counts every read
    // that fails to parse or lacks a key.
    std::thread reader([&] {
        while (!done) {
            auto table = parse_settings_file(read_file(*settings.path));
            bool complete = table.has_value();
            if (complete)
                for (const auto& entry : expected_keys) complete &= table->count(entry.first) == 1;
            if (!complete) ++broken;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&settings, t] {
            // Each writer uses its own copy, which shares the table and revision with settings, as
            // copies do.
            AppSettings mine = settings;
            // Long values make a torn write far more likely without the lock.
            const std::string padding(512, static_cast<char>('a' + t));
            for (int i = 0; i < kSaves; ++i)
                settings_set_string(mine, "thread" + std::to_string(t),
                                    std::to_string(i) + padding);
        });
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();

    EXPECT_EQ(broken.load(), 0);
    // 1 + 8 × 100 = 801, so every save from every thread is counted exactly once.
    EXPECT_EQ(settings.current_revision(), 1u + kThreads * kSaves);
    auto final_table = parse_settings_file(read_file(*settings.path));
    ASSERT_TRUE(final_table.has_value());
    // Each thread's last write holds its key: iteration 99 followed by that thread's padding.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ((*final_table)["thread" + std::to_string(t)],
                  std::to_string(kSaves - 1) + std::string(512, static_cast<char>('a' + t)));
}

}  // namespace
}  // namespace vindara
