/*
 * Checks the share history: a list of share records kept as one compact JSON array. It covers the
 * history's own JSON reader, measured against nlohmann::json; the rules that drop malformed or
 * unsafe records while keeping the rest; base64 thumbnails kept as the text read and decoded on
 * demand; and an insert that keeps the newest fifty. File tests cover where the file lives, saves
 * that replace it whole, odd or unreadable files left alone or moved aside as .broken, and
 * update_share_history, which reads the file afresh under a lock so that changes from two
 * processes both survive.
 */
#include "sharing/share_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "utilities/home_dir.h"

namespace vindara {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates the parent folders first, so a test can write into a folder that does not exist yet;
// binary mode keeps the text byte for byte.
void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

ShareTime at(std::int64_t seconds) { return share_time_from_seconds(seconds); }

// The url defaults to one built from the id, there is no thumbnail, and the times are 1700000000
// and 1700600000 seconds, written as 2023-11-14T22:13:20Z and 2023-11-21T20:53:20Z.
ShareRecord record(std::string id, std::string url = "",
                   ShareStatus status = ShareStatus::Uploaded) {
    if (url.empty()) url = "https://share.example/s/" + id;
    return ShareRecord{std::move(id), std::move(url), std::nullopt, at(1700000000),
                       at(1700600000), status};
}

std::vector<std::string> ids(const std::vector<ShareRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// Builds one record as JSON text with a fixed url and times. The extra text goes just before the
// closing brace, so it must begin with a comma, and the status is given raw so tests can pass
// spellings the reader refuses.
std::string element(std::string_view id, std::string_view extra = "",
                    std::string_view status = "uploaded") {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","url":"https://s.example/x","createdAt":"2024-03-05T09:07:03Z",)" +
           R"("expiresAt":"2024-03-12T09:07:03Z","status":")" + std::string(status) + "\"" +
           std::string(extra) + "}";
}

// Keys follow the order id, url, createdAt, expiresAt, status, and thumbnail appears only when
// there is one. The bytes 0x89 P N G are written as "iVBORw==", and 1709629623 as
// 2024-03-05T09:07:03Z. An empty list is "[]".
TEST(ShareHistory, WritesOneCompactArrayWithKeysInOrder) {
    ShareRecord first = record("abc_1", "https://share.example/s/abc_1");
    first.thumbnail = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    first.created_at = at(1709629623) + std::chrono::nanoseconds(999);  // sub-second dropped
    ShareRecord second = record("Z-2", "https://share.example/s/Z-2", ShareStatus::Deleting);
    EXPECT_EQ(serialize_share_history({first, second}),
              R"([{"id":"abc_1","url":"https://share.example/s/abc_1",)"
              R"("createdAt":"2024-03-05T09:07:03Z","expiresAt":"2023-11-21T20:53:20Z",)"
              R"("status":"uploaded","thumbnail":"iVBORw=="},)"
              R"({"id":"Z-2","url":"https://share.example/s/Z-2",)"
              R"("createdAt":"2023-11-14T22:13:20Z","expiresAt":"2023-11-21T20:53:20Z",)"
              R"("status":"deleting"}])");
    EXPECT_EQ(serialize_share_history({}), "[]");
}

TEST(ShareHistory, RoundTripKeepsEveryField) {
    std::vector<ShareRecord> records;
    for (ShareStatus status : {ShareStatus::Uploaded, ShareStatus::Deleting, ShareStatus::Deleted,
                               ShareStatus::Failed}) {
        // The thumbnail length int(status) + 1 differs per status, so the records also differ in
        // base64 padding.
        ShareRecord r = record("id" + std::to_string(int(status)), "", status);
        r.thumbnail = std::vector<std::uint8_t>(int(status) + 1, std::uint8_t(0xFE));
        records.push_back(r);
    }
    // Slashes, which JSON may escape, and every character a link may hold.
    records.push_back(record("linked", "https://s.example/a/b?e=f&g=%C3%BC~h;i,j+k!l$m'n(o)*p#q"));
    records.push_back(record("epoch", "https://s.example/e"));
    records.back().created_at = at(0);

    // Equality after the round trip covers every field, including a time of exactly the epoch and
    // a url full of reserved characters.
    EXPECT_EQ(parse_share_history(serialize_share_history(records)), records);
}

TEST(ShareHistory, UnreadableTextsGiveAnEmptyHistory) {
    // Empty text, a valid empty list, an object, a cut-short array, bytes that are not UTF-8 and a
    // lone record all give no records.
    for (std::string_view text :
         {"", "[]", "{}", "null", "not json", "[{\"id\":", "[1,2", "\xff\xfe[]",
          R"({"id":"a","url":"b"})"})
        EXPECT_TRUE(parse_share_history(text).empty()) << text;
    // parse_share_history cannot tell a failed read from an empty list; parse_share_history_text
    // can, by giving nothing for the first and a value for the second.
    EXPECT_FALSE(parse_share_history_text("[{\"id\":").has_value());
    EXPECT_TRUE(parse_share_history_text("[]").has_value());
}

TEST(ShareHistory, TheReaderRefusesExactlyWhatAFullJsonParserRefuses) {
    // Valid and invalid texts alike: number forms, escapes and surrogate pairs, raw controls and
    // bad UTF-8 inside strings, misspelt literals, trailing commas, trailing text and whitespace.
    const std::string_view texts[] = {
        "[]", " [ ] ", "\xEF\xBB\xBF[]", "[1,2]", "[01]", "[1.]", "[-]", "[-0]", "[1e5]",
        "[1E+5]", "[-0.5e-3]", "[.5]", "[1e]", "[+1]", R"(["\u00e9"])", R"(["\ud83d\ude00"])",
        R"(["\ud83d"])", R"(["\ude00"])", R"(["\ud83d\u0041"])", "[\"a\x01\"]", "[\"a\x7f\"]",
        "[\"\xc3\xa9\"]", "[\"\xc3\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]", "[\"\xf0\x9f\x98\x80\"]", "[tru]", "[true,false,null]",
        "[nul]", "[{}]", R"([{"a":[1,{"b":null}]}])", R"([{"a" 1}])", R"([{"a":}])",
        R"([{"a":1,}])", R"([{1:2}])", "[,]", "[1,]", "[1]x", "[1] ", "{}", "\"x\"", "1",
        R"(["\x"])", R"(["\/"])", R"(["\u12"])", R"(["\u12G4"])", "", " ", "[[[[]]]]",
        "[\"a\"\n]", "[\t{ \"id\" : \"x\" } ]", "[\"unterminated]", "[\"a\"\"b\"]", "[1 2]",
        "[\x0c]", "[\"tab\tinside\"]",
    };
    for (std::string_view text : texts) {
        const auto reference = nlohmann::json::parse(text, nullptr, false);
        // A top-level value that is not an array counts as refused, even when it is valid JSON.
        const bool is_array = !reference.is_discarded() && reference.is_array();
        EXPECT_EQ(read_history_json(text).has_value(), is_array) << text;
    }
}

TEST(ShareHistory, TheReaderFindsQuotesEscapesAndControlsFarIntoLongStrings) {
    // 45 plain bytes put each quote, escape or bad byte well into a long string, where a reader
    // scanning several bytes at a time must still find it.
    const std::string run(45, 'x');
    // Members look into the text read: it stays alive while they are used.
    const std::string escaped = "[{\"s\":\"" + run + "\\\"" + run + "\\u00e9" + run + "\"}]";
    const auto read = read_history_json(escaped);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(history_json_string(*(*read)[0], "s")->text(), run + "\"" + run + "\xc3\xa9" + run);
    EXPECT_EQ(history_json_string(*(*read)[0], "s")->raw, "");  // unescaped, not a view
    const std::string unescaped = "[{\"s\":\"" + run + run + "\xc3\xa9" + run + "\"}]";
    const auto plain = read_history_json(unescaped);
    ASSERT_TRUE(plain.has_value());
    // Without escapes, raw holds the string's bytes exactly as they appear in the text read.
    EXPECT_EQ(history_json_string(*(*plain)[0], "s")->raw, run + run + "\xc3\xa9" + run);
    // A raw control byte, DEL followed by a lone continuation byte, a quote that ends the string
    // early, and a UTF-8 sequence cut short at the end.
    for (const std::string& bad : {run + "\x01" + run, run + run + "\x7f\x80" + run,
                                   run + "\"" + run, run + run + "\xc3"}) {
        EXPECT_FALSE(read_history_json("[\"" + bad + "\"]").has_value()) << bad;
        // The reader must also give the same verdict as nlohmann for each of these.
        EXPECT_EQ(read_history_json("[\"" + bad + "\"]").has_value(),
                  !nlohmann::json::parse("[\"" + bad + "\"]", nullptr, false).is_discarded());
    }
}

TEST(ShareHistory, TheReaderKeepsStringMembersAsAJsonObjectHoldsThem) {
    // The first element has a duplicate key, escapes including a surrogate pair, a number and a
    // nested object; the second element is not an object at all.
    const std::string text =
        R"([{"id":"a","id":"b","n":1,"s":"x\"y\\z\n\u00e9\ud83d\ude00","o":{"id":"inner"}},7])";
    const auto elements = read_history_json(text);
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->size(), 2u);
    ASSERT_TRUE((*elements)[0].has_value());
    // An element that is not an object is kept as an empty slot, and the array is still read.
    EXPECT_FALSE((*elements)[1].has_value());
    const auto reference = nlohmann::json::parse(text)[0];
    const auto& members = *(*elements)[0];
    // With a duplicate key, the value found must be the one nlohmann keeps.
    EXPECT_EQ(history_json_string(members, "id")->text(), reference["id"].get<std::string>());
    EXPECT_EQ(history_json_string(members, "s")->text(), reference["s"].get<std::string>());
    // Only string members are found: a number, an object or a missing key give nullptr.
    EXPECT_EQ(history_json_string(members, "n"), nullptr);
    EXPECT_EQ(history_json_string(members, "o"), nullptr);
    EXPECT_EQ(history_json_string(members, "missing"), nullptr);
}

TEST(ShareHistory, RecordsBreakingARuleAreDroppedAndTheRestKept) {
    struct Case {
        const char* label;
        std::string element;
    };
    // Everything but the url, which each case appends, followed by the closing brace.
    const std::string url_with = R"({"id":"bad","createdAt":"2024-03-05T09:07:03Z",)"
                                 R"("expiresAt":"2024-03-12T09:07:03Z","status":"uploaded","url":)";
    const Case cases[] = {
        {"no status", R"({"id":"bad","url":"u","createdAt":"2024-03-05T09:07:03Z","expiresAt":"2024-03-12T09:07:03Z"})"},
        {"status in capitals", element("bad", "", "Uploaded")},
        {"unknown status", element("bad", "", "gone")},
        {"not an object", "[1]"},
        {"a number for an id", R"({"id":7,"url":"u","createdAt":"2024-03-05T09:07:03Z","expiresAt":"2024-03-12T09:07:03Z","status":"uploaded"})"},
        {"no url", R"({"id":"bad","createdAt":"2024-03-05T09:07:03Z","expiresAt":"2024-03-12T09:07:03Z","status":"uploaded"})"},
        {"created time not a time", R"({"id":"bad","url":"u","createdAt":"yesterday","expiresAt":"2024-03-12T09:07:03Z","status":"uploaded"})"},
        {"expiry missing", R"({"id":"bad","url":"u","createdAt":"2024-03-05T09:07:03Z","status":"uploaded"})"},
        // Ids end up in request paths: only what the service can give is read.
        {"id with a slash", element("a/b")},
        {"id climbing up", element("..")},
        {"id with a query", element("x?y=1")},
        {"id with an escaped quote", element(R"(a\"b)")},
        {"empty id", element("")},
        {"id too long", element(std::string(129, 'a'))},
        {"url with a line feed", url_with + R"("https://s.example/\n")" + "}"},
        {"url with an escape character", url_with + R"("https://s.example/\u001b[31m")" + "}"},
        {"url with delete", url_with + R"("https://s.example/\u007f")" + "}"},
        {"url with a C1 control", url_with + R"("https://s.example/\u0085")" + "}"},
        // Read back, a url is held to the check an upload answer passes: it
        // is copied and opened as a link.
        {"script url", url_with + R"x("javascript:alert(1)")x" + "}"},
        {"file url", url_with + R"("file:///etc/passwd")" + "}"},
        {"plain http elsewhere", url_with + R"("http://s.example/x")" + "}"},
        {"url with a space", url_with + R"("https://s.example/a b")" + "}"},
    };
    for (const auto& c : cases) {
        // Each bad record sits between two good ones, so a rule that drops too much, or stops
        // reading, shows up as a missing "first" or "third".
        const std::string text = "[" + element("first") + "," + c.element + "," +
                                 element("third") + "]";
        EXPECT_THAT(ids(parse_share_history(text)), ElementsAre("first", "third")) << c.label;
    }
}

TEST(ShareHistory, AThumbnailThatIsNotBase64IsDroppedButTheRecordKept) {
    // Long ones too, where the check runs many bytes a step: one wrong byte
    // anywhere spoils the whole.
    const std::string long_valid(96, 'A');
    // 96 valid characters, each spoiled at a different place: a dash at 70, a two-byte é at 40,
    // and padding at 33.
    std::string with_dash = long_valid, with_e_acute = long_valid, with_equals = long_valid;
    with_dash[70] = '-';
    with_e_acute.replace(40, 2, "\xc3\xa9");
    with_equals[33] = '=';
    // Among the short ones: bad characters, missing padding, padding in the middle, a final
    // character whose unused bits are not zero, and a JSON \n escape that becomes a newline.
    for (std::string_view thumbnail :
         {std::string_view("!!!!"), std::string_view("iVBORw="), std::string_view("iVBORw"),
          std::string_view("iVB=ORw="), std::string_view("iVBORx=="), std::string_view(R"(iV\nBORw==)"),
          std::string_view(with_dash), std::string_view(with_e_acute), std::string_view(with_equals)}) {
        const auto records = parse_share_history(
            "[" + element("a", R"(,"thumbnail":")" + std::string(thumbnail) + "\"") + "]");
        ASSERT_EQ(records.size(), 1u) << thumbnail;
        EXPECT_FALSE(records[0].thumbnail.has_value()) << thumbnail;
        // A dropped thumbnail is not written back either.
        EXPECT_THAT(serialize_share_history(records), ::testing::Not(HasSubstr("thumbnail")));
    }
    const auto kept = parse_share_history("[" + element("a", R"(,"thumbnail":"iVBORw==")") + "]");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].thumbnail, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    const auto long_kept =
        parse_share_history("[" + element("a", R"(,"thumbnail":")" + long_valid + "\"") + "]");
    ASSERT_EQ(long_kept.size(), 1u);
    // 96 'A' characters decode to 96 / 4 * 3 = 72 zero bytes.
    EXPECT_EQ(long_kept[0].thumbnail, std::vector<std::uint8_t>(72, 0));
}

TEST(ShareHistory, TimesBeforeNineteenSeventyBecomeTheEpoch) {
    // Times before 1970 are clamped to the epoch on reading, and the record is kept.
    const auto records = parse_share_history(
        R"([{"id":"old","url":"https://s.example/old","createdAt":"1969-12-31T23:59:59Z",)"
        R"("expiresAt":"1900-01-01T00:00:00Z","status":"failed"}])");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].created_at, at(0));
    EXPECT_EQ(records[0].expires_at, at(0));
    EXPECT_THAT(serialize_share_history(records),
                HasSubstr(R"("createdAt":"1970-01-01T00:00:00Z","expiresAt":"1970-01-01T00:00:00Z")"));

    ShareRecord in_memory = record("mem");
    // A negative time held in memory is written as the epoch too.
    in_memory.created_at = ShareTime(std::chrono::seconds(-5));
    EXPECT_THAT(serialize_share_history({in_memory}),
                HasSubstr(R"("createdAt":"1970-01-01T00:00:00Z")"));
}

TEST(ShareHistory, InsertKeepsFiftyNewestFirstAndReplacesById) {
    ShareHistory history;
    // Each insert goes to the front, so after 50 the newest, r49, is first and r0 last.
    for (int i = 0; i < 50; ++i) share_history_insert(history, record("r" + std::to_string(i)));
    ASSERT_EQ(history.records.size(), 50u);
    EXPECT_EQ(history.records.front().id, "r49");
    EXPECT_EQ(history.records.back().id, "r0");

    // The 51st insert drops the record at the end, keeping the count at 50.
    share_history_insert(history, record("r50"));
    EXPECT_EQ(history.records.size(), 50u);
    EXPECT_EQ(history.records.front().id, "r50");
    EXPECT_EQ(history.records.back().id, "r1");  // the oldest went

    ShareRecord again = record("r25", "https://other.example/");
    // An insert with an id already held replaces that record and moves it to the front, so the
    // count stays at 50.
    share_history_insert(history, again);
    EXPECT_EQ(history.records.size(), 50u);
    EXPECT_EQ(history.records.front(), again);
    EXPECT_EQ(std::count_if(history.records.begin(), history.records.end(),
                            [](const ShareRecord& r) { return r.id == "r25"; }),
              1);

    // Removal reports whether a record with that id was there.
    EXPECT_FALSE(share_history_remove(history, "missing"));
    EXPECT_EQ(history.records.size(), 50u);
    EXPECT_TRUE(share_history_remove(history, "r25"));
    EXPECT_EQ(history.records.size(), 49u);
}

TEST(ShareHistory, AFileWithMoreThanFiftyIsReadWholeAndCutAtTheNextInsert) {
    testing::TempDir folder;
    std::vector<ShareRecord> many;
    for (int i = 0; i < 60; ++i) many.push_back(record("m" + std::to_string(i)));
    write_text(folder.path() / "shares.json", serialize_share_history(many));
    // Loading does not cut the list: all 60 are read, and only the next insert trims it to 50.
    ShareHistory history = load_share_history(folder.path() / "shares.json");
    EXPECT_EQ(history.records.size(), 60u);
    share_history_insert(history, record("new"));
    EXPECT_EQ(history.records.size(), 50u);
}

TEST(ShareHistory, PathFollowsDataHomeThenTheHomeFolder) {
    struct Case {
        std::optional<std::string_view> data_home;
        const char* home;
        const char* expected;
    };
    // A non-empty data home is used; an empty or missing one falls back to .local/share under
    // home.
    const Case cases[] = {
        {"/data", "/home/a", "/data/vindara/shares.json"},
        {"", "/home/a", "/home/a/.local/share/vindara/shares.json"},
        {std::nullopt, "/home/a", "/home/a/.local/share/vindara/shares.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(share_history_path(c.data_home, c.home), c.expected) << c.expected;
}

TEST(ShareHistory, WithoutHomeTheUsersOwnFolderIsUsedNeverASharedOne) {
    testing::TempHome home;
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", (home.root() / "xdg").string());
    // With XDG_DATA_HOME set, the history lives under it.
    EXPECT_EQ(default_share_history_path(), home.root() / "xdg" / "vindara" / "shares.json");

    // With neither HOME nor TMPDIR, the path is built from user_home_dir and never falls back to
    // /tmp.
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    env.unset("TMPDIR");
    const auto path = default_share_history_path();
    EXPECT_EQ(path, user_home_dir() / ".local" / "share" / "vindara" / "shares.json");
    EXPECT_NE(path, "/tmp/vindara/shares.json");
}

class ShareHistoryFile : public ::testing::Test {
  protected:
    // The file sits two folders deep in a new temporary folder, so the first save must create
    // both.
    std::filesystem::path path() const { return folder.path() / "data" / "vindara" / "shares.json"; }
    testing::TempDir folder;
};

TEST_F(ShareHistoryFile, SaveCreatesTheFolderAndLeavesNoOtherFile) {
    ShareHistory history{path(), {record("a"), record("b")}, false};
    ASSERT_TRUE(share_history_save(history));
    EXPECT_EQ(read_text(path()), serialize_share_history(history.records));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path().parent_path()))
        names.push_back(entry.path().filename().string());
    // Only the history itself is left in the folder: no temporary file remains after a save.
    EXPECT_THAT(names, ElementsAre("shares.json"));
    EXPECT_EQ(ids(load_share_history(path()).records), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ShareHistoryFile, SaveReplacesTheFileWholeSoAReaderNeverSeesItHalfWritten) {
    ShareHistory history{path(), {record("old-a"), record("old-b")}, false};
    ASSERT_TRUE(share_history_save(history));
    const std::string old_text = read_text(path());
    // Another process in the middle of reading the file: it keeps reading
    // the old file whole, and the name only ever holds a whole file.
    std::ifstream reader(path(), std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    struct stat before {};
    ASSERT_EQ(::stat(path().c_str(), &before), 0);

    history.records = {record("new")};
    ASSERT_TRUE(share_history_save(history));
    // The reader opened before the save still reads the old text whole.
    const std::string seen{std::istreambuf_iterator<char>(reader), {}};
    EXPECT_EQ(seen, old_text);
    struct stat after {};
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    // A new inode shows the file was replaced under its name rather than rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place";
    EXPECT_EQ(ids(load_share_history(path()).records), (std::vector<std::string>{"new"}));
}

TEST_F(ShareHistoryFile, AnOldFixedTemporaryNameDoesNotStopOrRedirectTheSave) {
    // Something already holding "shares.json.tmp" (a folder, a link planted
    // elsewhere) is neither written through nor in the way.
    std::filesystem::create_directories(path().parent_path());
    const auto elsewhere = folder.path() / "elsewhere";
    // The link points at a path that does not exist, so writing through it would create
    // "elsewhere".
    std::filesystem::create_symlink(elsewhere, path().string() + ".tmp");
    ShareHistory history{path(), {record("a")}, false};
    ASSERT_TRUE(share_history_save(history));
    // The save succeeded and nothing was created where the link points.
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(ids(load_share_history(path()).records), (std::vector<std::string>{"a"}));
}

TEST_F(ShareHistoryFile, SaveFailsWhenTheFolderCannotBeMadeAndKeepsTheOldFile) {
    // A regular file where a parent folder is needed makes the folder impossible to create.
    write_text(folder.path() / "plain", "x");
    ShareHistory blocked{folder.path() / "plain" / "vindara" / "shares.json", {record("a")}, false};
    EXPECT_FALSE(share_history_save(blocked));

    // A folder where the file should be: the save fails, nothing is lost.
    std::filesystem::create_directories(path());
    write_text(path() / "inside", "kept");
    ShareHistory onto_folder{path(), {record("a")}, false};
    EXPECT_FALSE(share_history_save(onto_folder));
    // The folder at the file's name, and what it holds, are left as they were.
    EXPECT_EQ(read_text(path() / "inside"), "kept");
}

TEST_F(ShareHistoryFile, AnUnreadableFileReadsAsEmptyAndIsKeptAsideBeforeTheNextSave) {
    const std::string good = serialize_share_history({record("a"), record("b")});
    // Half of a valid file, as a save cut short would leave it.
    const std::string cut = good.substr(0, good.size() / 2);  // a save cut short
    for (const std::string& broken : {cut, std::string("not json"), std::string("{}")}) {
        // The whole folder is removed each round, so .broken ends up holding the last round's
        // text, "{}".
        std::filesystem::remove_all(path().parent_path());
        write_text(path(), broken);
        ShareHistory history = load_share_history(path());
        EXPECT_TRUE(history.records.empty());

        share_history_insert(history, record("new"));
        ASSERT_TRUE(share_history_save(history));
        // Before the save writes, the unreadable text is moved to the .broken name, byte for byte.
        EXPECT_EQ(read_text(path().string() + ".broken"), broken);
        EXPECT_EQ(ids(load_share_history(path()).records), (std::vector<std::string>{"new"}));
    }
    // A second broken file does not replace the first one kept.
    write_text(path(), "second");
    ShareHistory again = load_share_history(path());
    ASSERT_TRUE(share_history_save(again));
    EXPECT_EQ(read_text(path().string() + ".broken"), "{}");
    EXPECT_EQ(read_text(path().string() + ".broken-2"), "second");

    // A missing or good file is not moved anywhere.
    ShareHistory fine = load_share_history(path());
    ASSERT_TRUE(share_history_save(fine));
    EXPECT_FALSE(std::filesystem::exists(path().string() + ".broken-3"));
}

TEST_F(ShareHistoryFile, QuotesAndBackslashesInAnAnswerNeverBreakTheFile) {
    // An id or url holding JSON's special characters can never come from the
    // service, so it is dropped when read, but the file stays valid and every
    // other record survives.
    const ShareRecord odd_url = record("url1", R"(https://s.example/"quoted"\back\slash)");
    const ShareRecord odd_id = record(R"(id"with\both)", "https://s.example/odd");
    ShareHistory history{path(), {odd_url, odd_id, record("plain")}, false};
    ASSERT_TRUE(share_history_save(history));

    const std::string text = read_text(path());
    // The serializer escapes quotes and backslashes, so nlohmann reads both odd values back
    // exactly.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json.at(0).at("url"), odd_url.url);
    EXPECT_EQ(json.at(1).at("id"), odd_id.id);
    // The reader then drops both odd records, as their id or url breaks its rules, and keeps the
    // plain one.
    EXPECT_THAT(ids(load_share_history(path()).records), ElementsAre("plain"));
}

TEST_F(ShareHistoryFile, UpdateReadsTheFileAfreshSoOtherChangesSurvive) {
    ShareHistory window_copy{path(), {record("a"), record("b")}, false};
    ASSERT_TRUE(share_history_save(window_copy));
    // Another owner adds a share after the window read the file.
    update_share_history(path(), [](ShareHistory& history) {
        share_history_insert(history, record("uploaded-meanwhile"));
        return true;
    });
    // The update reads the file afresh, so it removes "a" from the file as it is now and keeps the
    // insert made meanwhile.
    const ShareHistory saved = update_share_history(path(), [](ShareHistory& history) {
                                   return share_history_remove(history, "a");
                               }).history;
    EXPECT_THAT(ids(saved.records), ElementsAre("uploaded-meanwhile", "b"));
    EXPECT_THAT(ids(load_share_history(path()).records), ElementsAre("uploaded-meanwhile", "b"));
}

TEST_F(ShareHistoryFile, ThumbnailsReadFromTheFileAreWrittenBackAsTheyWereAndDecodedOnDemand) {
    // Lengths that end in every padding: 0, 1 and 2 "=".
    const std::vector<std::uint8_t> pngs[] = {
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A}, {0x89, 'P', 'N', 'G'}, {0x89, 'P', 'N', 'G', 0x00}};
    std::vector<ShareRecord> records;
    for (std::size_t i = 0; i < std::size(pngs); ++i) {
        records.push_back(record("t" + std::to_string(i)));
        records.back().thumbnail = pngs[i];
    }
    records.push_back(record("plain"));
    // A thumbnail large enough that the reader's sixteen-byte steps and the
    // gathering write both come into play.
    std::vector<std::uint8_t> large(300'001);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 131 + 7);
    records.push_back(record("large"));
    records.back().thumbnail = large;
    ShareHistory written{path(), records, false};
    ASSERT_TRUE(share_history_save(written));
    const std::string file = read_text(path());

    ShareHistory read = load_share_history(path());
    ASSERT_EQ(read.records.size(), records.size());
    for (std::size_t i = 0; i < std::size(pngs); ++i) {
        ASSERT_TRUE(read.records[i].thumbnail.has_value());
        EXPECT_FALSE(read.records[i].thumbnail->stored_base64().empty());  // kept as read
        EXPECT_EQ(read.records[i].thumbnail->png(), pngs[i]);
    }
    // Index 3 is "plain", which had no thumbnail and still has none after the read.
    EXPECT_FALSE(read.records[3].thumbnail.has_value());
    EXPECT_EQ(read.records[4].thumbnail->png(), large);
    EXPECT_EQ(read.records, records);  // text and bytes compare by the bytes

    // Saved again unchanged, the file is the same to the byte; a new record
    // holding bytes goes in beside the ones held as text.
    ASSERT_TRUE(share_history_save(read));
    // Thumbnails kept as the text read are written back unchanged, so the file is identical byte
    // for byte.
    EXPECT_EQ(read_text(path()), file);
    ShareRecord added = record("added");
    added.thumbnail = std::vector<std::uint8_t>{1, 2, 3, 4, 5};
    share_history_insert(read, added);
    ASSERT_TRUE(share_history_save(read));
    const auto again = load_share_history(path()).records;
    ASSERT_EQ(again.size(), records.size() + 1);
    EXPECT_EQ(again[0], added);
    // The added record is first, and the records read before follow unchanged.
    EXPECT_EQ(std::vector<ShareRecord>(again.begin() + 1, again.end()), records);
}

TEST_F(ShareHistoryFile, AThumbnailWithEscapesIsReadAndOneThatIsNotBase64DroppedOnSave) {
    std::filesystem::create_directories(path().parent_path());
    write_text(path(), "[" + element("esc", R"(,"thumbnail":"iVBO\u0052w\u003d\u003d")") + "," +
                           element("bad", R"(,"thumbnail":"iVBORw=")") + "]");
    ShareHistory history = load_share_history(path());
    ASSERT_EQ(history.records.size(), 2u);
    ASSERT_TRUE(history.records[0].thumbnail.has_value());
    EXPECT_EQ(history.records[0].thumbnail->png(), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    EXPECT_FALSE(history.records[1].thumbnail.has_value());
    ASSERT_TRUE(share_history_save(history));
    const std::string saved = read_text(path());
    // The escaped thumbnail is written back without escapes.
    EXPECT_THAT(saved, HasSubstr(R"("status":"uploaded","thumbnail":"iVBORw=="})"));
    // The bad thumbnail was dropped on reading, so no thumbnail key follows the bad record.
    EXPECT_EQ(saved.find("thumbnail", saved.find(R"("id":"bad")")), std::string::npos);
}

// What can be found at the history's name, and how a read and a save meet it.
struct HistoryKind {
    const char* name;
    // Puts this kind of thing at the given path; its parent folder already exists.
    void (*make)(const std::filesystem::path& path);
    const char* said;     // the cause named on standard error; empty: nothing said
    const char* read_id;  // the record read, if any
    bool saved;           // the next save puts the agent's file at the name
    bool set_aside;       // what was at the name is kept as shares.json.broken
};

// What a link's target holds; after the save it is checked to be unchanged.
std::string their_history() {
    return "[" + element("theirs") + "]";
}

// A regular file or a link to one is read and replaced. A link to a device or to an oversized
// file, and a file that is not a list, are moved aside and then replaced. A FIFO or a folder is
// left alone, and the save fails.
const HistoryKind kHistoryKinds[] = {
    {"regular", [](const std::filesystem::path& p) { write_text(p, "[]"); }, "", nullptr, true,
     false},
    {"link to a file",
     [](const std::filesystem::path& p) {
         write_text(p.parent_path() / "theirs.json", their_history());
         std::filesystem::create_symlink(p.parent_path() / "theirs.json", p);
     },
     "", "theirs", true, false},
    {"link to a device",
     [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
     "is not a regular file; it is moved aside", nullptr, true, true},
    {"link to a file over the limit",
     [](const std::filesystem::path& p) {
         write_text(p.parent_path() / "big.json", their_history());
         // The file is extended one byte past kShareHistorySizeLimit without its content being
         // written.
         std::filesystem::resize_file(p.parent_path() / "big.json", kShareHistorySizeLimit + 1);
         std::filesystem::create_symlink(p.parent_path() / "big.json", p);
     },
     "is larger than 256 MiB; it is moved aside", nullptr, true, true},
    {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "is not a regular file; it is left as it is", nullptr, false, false},
    {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
     "is not a regular file; it is left as it is", nullptr, false, false},
    {"not a list", [](const std::filesystem::path& p) { write_text(p, "{\"a\":1"); },
     "is not a list of shares", nullptr, true, true},
};

TEST_F(ShareHistoryFile, ALinkIsReadToARegularFileAndReplacedAndNothingElseIsWrittenThrough) {
    for (const HistoryKind& kind : kHistoryKinds) {
        SCOPED_TRACE(kind.name);
        // Each kind at a name of its own: a cause is named once per file.
        const std::filesystem::path file = folder.path() / kind.name / "vindara" / "shares.json";
        const std::filesystem::path theirs = file.parent_path() / "theirs.json";
        const std::filesystem::path big = file.parent_path() / "big.json";
        std::filesystem::create_directories(file.parent_path());
        kind.make(file);
        // The type, read without following links, is compared later with what is left at the name
        // or moved aside.
        const auto type = std::filesystem::symlink_status(file).type();

        ::testing::internal::CaptureStderr();
        ShareHistory history = load_share_history(file);
        (void)load_share_history(file);  // a second read says nothing more
        const std::string said = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> expected;
        if (kind.read_id) expected.push_back(kind.read_id);
        EXPECT_EQ(ids(history.records), expected);
        // An empty said means nothing at all may be printed.
        if (kind.said[0] == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_THAT(said, HasSubstr(file.string() + " " + kind.said));
            // Two reads of the same file print the cause on one line only.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }

        share_history_insert(history, record("new"));
        const auto saved = share_history_save(history);
        EXPECT_EQ(saved.has_value(), kind.saved);
        // Whatever a link pointed at is as it was.
        if (std::filesystem::exists(theirs)) {
            EXPECT_EQ(read_text(theirs), their_history());
        }
        if (std::filesystem::exists(big)) {
            EXPECT_EQ(std::filesystem::file_size(big), kShareHistorySizeLimit + 1);
        }
        // When saved, the name now holds a regular file with the new record in front of what was
        // read.
        if (kind.saved) {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
            expected.insert(expected.begin(), "new");
            EXPECT_EQ(ids(load_share_history(file).records), expected);
            std::filesystem::path aside = file;
            aside += ".broken";
            // A moved-aside link is still a link, so .broken keeps the original type; when nothing
            // was moved aside, .broken does not exist.
            EXPECT_EQ(std::filesystem::symlink_status(aside).type(),
                      kind.set_aside ? type : std::filesystem::file_type::not_found);
            continue;
        }
        // A failed save gives a reason, and what was at the name keeps its type.
        EXPECT_FALSE(saved.error().message.empty());
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), type);
    }
}

TEST_F(ShareHistoryFile, AnUpdateSaysWhenItsChangeWasNotKept) {
    // A regular file where the history's folder should be: the write fails
    // for root as well.
    write_text(folder.path() / "data" / "vindara", "in the way");
    const auto update = update_share_history(path(), [](ShareHistory& history) {
        share_history_insert(history, record("a"));
        return true;
    });
    // The save failed, but the returned history still holds the change, so the caller can show it.
    ASSERT_FALSE(update.saved);
    EXPECT_FALSE(update.saved.error().message.empty());
    EXPECT_THAT(ids(update.history.records), ElementsAre("a"));

    // Nothing to change is no failure.
    const auto unchanged = update_share_history(path(), [](ShareHistory&) { return false; });
    // When the change function returns false there is nothing to save, and the update reports
    // success.
    EXPECT_TRUE(unchanged.saved);
}

// Two agents on one home sharing at the same moment: every change of
// either is in the file once both are done.
TEST_F(ShareHistoryFile, TwoProcessesChangingTheFileAtOnceLoseNoRecord) {
    // 10 earlier records plus 20 from each process make exactly 50, so no record is trimmed.
    constexpr int kEarlier = 10;
    constexpr int kEach = 20;  // with the earlier ones, exactly the 50 kept
    std::vector<ShareRecord> earlier;
    for (int i = 0; i < kEarlier; ++i) earlier.push_back(record("old" + std::to_string(i)));
    ShareHistory history{path(), earlier, false};
    ASSERT_TRUE(share_history_save(history));

    // Each id starts with its process's id and a dash, so the records can be grouped by writer
    // afterwards.
    const auto [here, there] = testing::run_in_two_processes_at_once([&] {
        const std::string who = std::to_string(::getpid());
        for (int i = 0; i < kEach; ++i) {
            const auto update = update_share_history(path(), [&](ShareHistory& held) {
                share_history_insert(held, record(who + "-" + std::to_string(i)));
                return true;
            });
            if (!update.saved) return false;
        }
        return true;
    });
    EXPECT_TRUE(here);
    EXPECT_TRUE(there);

    const auto kept = ids(load_share_history(path()).records);
    EXPECT_EQ(kept.size(), std::size_t(kEarlier + 2 * kEach));
    // Each process's twenty, then the ten that were there, as they were.
    std::map<std::string, std::set<std::string>> by_writer;
    // Every id except the last ten is grouped by the part before its dash.
    for (auto id = kept.begin(); id != kept.end() - std::min<std::ptrdiff_t>(kEarlier, kept.size());
         ++id)
        by_writer[id->substr(0, id->find('-'))].insert(*id);
    EXPECT_EQ(by_writer.size(), 2u);
    for (const auto& [writer, written] : by_writer)
        EXPECT_EQ(written.size(), std::size_t(kEach)) << writer;
    // The earlier ten stay at the end, in their original order.
    EXPECT_EQ(std::vector<std::string>(kept.end() - std::min<std::ptrdiff_t>(kEarlier, kept.size()),
                                       kept.end()),
              ids(earlier));
}

// Another process in the middle of its change (or hung in it) holds the
// file: a change waits for it, and when it does not let go in time the
// change is told as not kept and the file is left as that process has it.
TEST_F(ShareHistoryFile, AChangeIsNotKeptWhileAnotherHoldsTheFileAndIsOnceItLetsGo) {
    ShareHistory history{path(), {record("a")}, false};
    ASSERT_TRUE(share_history_save(history));
    const std::string before = read_text(path());
    auto insert_b = [](ShareHistory& held) {
        share_history_insert(held, record("b"));
        return true;
    };
    {
        // A wait of zero takes the lock at once here, standing in for the other process holding
        // the file.
        auto held = lock_state_file(path(), std::chrono::milliseconds(0));
        ASSERT_TRUE(held);
        // This waits 50 ms for the lock held above, then gives up.
        const auto update = update_share_history(path(), insert_b, std::chrono::milliseconds(50));
        ASSERT_FALSE(update.saved);
        EXPECT_EQ(update.saved.error().message, "is being changed by another process");
        // The change was made to the history returned but not written: the file still holds its
        // old text.
        EXPECT_THAT(ids(update.history.records), ElementsAre("b", "a"));
        EXPECT_EQ(read_text(path()), before);
        // A change that changes nothing is no failure.
        EXPECT_TRUE(update_share_history(
                        path(), [](ShareHistory&) { return false; }, std::chrono::milliseconds(0))
                        .saved);
    }
    // Once the block ends and the lock is let go, the same change is kept without any wait.
    EXPECT_TRUE(update_share_history(path(), insert_b, std::chrono::milliseconds(0)).saved);
    EXPECT_THAT(ids(load_share_history(path()).records), ElementsAre("b", "a"));
}

}  // namespace
}  // namespace vindara
