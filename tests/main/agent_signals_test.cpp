// The agent told to stop while it saves a capture: the save in flight ends
// whole before the agent does, and nothing ever leaves a truncated image
// under a capture's name. Told to stop while an upload is under way, it ends
// cleanly without waiting out the request.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sharing/share_history.h"
#include "support/fake_share_service.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"
#include "utilities/png_decoding.h"

namespace vindara::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPausedSaveAgent = VINDARA_BINARY_DIR "/tests/main/paused_save_agent";
const std::string kShareUploadAgent = VINDARA_BINARY_DIR "/tests/main/share_upload_agent";
constexpr std::uint32_t kWidth = 900;
constexpr std::uint32_t kHeight = 700;

// Reads in binary mode so PNG bytes come back unchanged; a file that cannot be opened gives an
// empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error_code overload makes a folder that does not exist yet give an empty list instead of
// throwing, since the iterator is then at its end.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    return files;
}

class AgentSignals : public ::testing::Test {
  protected:
    // Creates the config folder first because the ofstream does not create directories; the
    // settings hold only the onboarding flag.
    void SetUp() override {
        std::filesystem::create_directories(home.config_home() / "vindara");
        std::ofstream(home.config_home() / "vindara" / "settings.json")
            << R"({"onboarding.completed": "true"})";
    }

    // Starts the agent and waits until its save stands half written.
    void start_paused() {
        // Both ends are close-on-exec, so the child inherits only the read end listed in keep_fds,
        // and it learns that descriptor's number from its first argument.
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        resume_read_ = UniqueFd(ends[0]);
        resume_write_ = UniqueFd(ends[1]);
        // The log descriptor is close-on-exec too; the child gets it only as its output.
        UniqueFd output(::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(output);
        ProcessOptions options;
        options.output_fd = output.get();
        options.keep_fds = {resume_read_.get()};
        auto started = ChildProcess::start({kPausedSaveAgent, std::to_string(resume_read_.get()),
                                            std::to_string(kWidth), std::to_string(kHeight)},
                                           options);
        ASSERT_TRUE(started.has_value());
        agent_ = std::move(*started);
        // Drops the test's copy of the read end once the child holds its own, so the agent is the
        // only reader and a write after it is gone fails instead of filling the pipe.
        resume_read_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Polls the log every 20 ms for the helper's "paused" line, failing at once if the agent
        // died and otherwise after 60 s.
        while (read_text(log_).find("paused\n") == std::string::npos) {
            ASSERT_TRUE(agent_.running()) << read_text(log_);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read_text(log_);
            std::this_thread::sleep_for(20ms);
        }
    }

    void resume() {
        // The agent may already be gone; its end of the pipe is then closed.
        ::signal(SIGPIPE, SIG_IGN);
        (void)::write(resume_write_.get(), "r", 1);
    }

    std::filesystem::path folder() const { return home.pictures() / "Vindara"; }

    TempHome home;
    TestBus bus;
    TestDisplay display{640, 480};
    ChildProcess agent_;
    std::filesystem::path log_ = home.root() / "agent.log";

  private:
    UniqueFd resume_read_;
    UniqueFd resume_write_;
};

TEST_F(AgentSignals, StopSignalsLetTheSaveInFlightFinishWhole) {
    // The signal is sent before resume(), so it arrives while the save stands half written; the
    // agent must then finish the save, print "ended 0" and exit with 0.
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signum));
        // Clears the previous signal's capture so the count of one below belongs to this round.
        for (const auto& file : files_in(folder())) std::filesystem::remove(file);
        start_paused();
        ASSERT_EQ(::kill(agent_.pid(), signum), 0);
        resume();
        auto status = agent_.wait_for_exit(60s);
        ASSERT_TRUE(status.has_value()) << read_text(log_);
        EXPECT_EQ(*status, 0) << read_text(log_);
        EXPECT_NE(read_text(log_).find("ended 0\n"), std::string::npos) << read_text(log_);

        const auto files = files_in(folder());
        ASSERT_EQ(files.size(), 1u) << read_text(log_);
        EXPECT_TRUE(files[0].filename().string().starts_with("Vindara ")) << files[0];
        const std::string bytes = read_text(files[0]);
        // A decode that fails means the file on disk is truncated or not a PNG; the size must
        // match the arguments (900 by 700), not the 640 by 480 display.
        auto image = decode_png(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(image.has_value()) << files[0] << " is not a whole PNG";
        EXPECT_EQ(image->width, kWidth);
        EXPECT_EQ(image->height, kHeight);
    }
}

TEST_F(AgentSignals, AKilledSaveLeavesNoFileBehind) {
    start_paused();
    ASSERT_EQ(::kill(agent_.pid(), SIGKILL), 0);
    auto status = agent_.wait_for_exit(30s);
    ASSERT_TRUE(status.has_value());
    // SIGKILL cannot be caught, so the save never completes; the expected status is 128 plus the
    // signal number, 137, and the folder must hold nothing under any name.
    EXPECT_EQ(*status, 128 + SIGKILL);
    // The streamed front() runs only when the expectation fails, that is, when the list is not
    // empty.
    EXPECT_TRUE(files_in(folder()).empty()) << files_in(folder()).front();
}

// The upload worker uses the settings and the HTTP client; the agent asks it
// to stop and waits for it before those go, whatever the service does.
TEST(AgentQuit, AStopSignalDuringASlowUploadEndsTheAgentCleanly) {
    TempHome home;
    TestBus bus;
    TestDisplay display{640, 480};
    FakeShareService service;
    // The upload route never answers, so the agent's request stays open until the agent stops.
    service.script(ShareRoute::Upload, ScriptedReply::no_answer());
    std::filesystem::create_directories(home.config_home() / "vindara");
    std::ofstream(home.config_home() / "vindara" / "settings.json")
        << R"({"onboarding.completed": "true", "apiBaseURL": ")" << service.base_url() << R"("})";
    // Seeds the share history with one record expiring three days (3 × 86400 s) after creation;
    // its bytes are kept to show a stopped upload adds nothing.
    ShareHistory old{default_share_history_path(), {}, false};
    ShareRecord record;
    record.id = "earlier";
    record.url = "https://share.example/s/earlier";
    record.created_at = share_time_from_seconds(1772841600);
    record.expires_at = share_time_from_seconds(1772841600 + 3 * 86400);
    old.records.push_back(record);
    ASSERT_TRUE(share_history_save(old));
    const std::string history_before = read_text(old.path);

    const std::filesystem::path log = home.root() / "agent.log";
    UniqueFd output(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(output);
    ProcessOptions options;
    options.output_fd = output.get();
    auto agent = ChildProcess::start({kShareUploadAgent}, options);
    ASSERT_TRUE(agent.has_value());
    // Waiting for exactly one request makes sure the upload is in flight before the signal is
    // sent.
    ASSERT_TRUE(wait_until(60s, [&] { return service.requests(ShareRoute::Upload).size() == 1; }))
        << read_text(log);

    // SIGTERM while the request hangs; an exit within 60 s with status 0 shows the agent did not
    // wait out the request.
    ASSERT_EQ(::kill(agent->pid(), SIGTERM), 0);
    auto status = agent->wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << read_text(log);
    EXPECT_EQ(*status, 0) << read_text(log);
    const std::string printed = read_text(log);
    EXPECT_NE(printed.find("ended 0\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Sanitizer"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed;
    // Not retried on the way out.
    EXPECT_EQ(service.requests(ShareRoute::Upload).size(), 1u);
    // The history file is byte for byte as before: the unfinished upload left no record.
    EXPECT_EQ(read_text(old.path), history_before);
}

}  // namespace
}  // namespace vindara::testing
