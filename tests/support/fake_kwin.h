#pragma once
// A stand-in for KWin's ScreenShot2 service on a private test bus: it owns
// org.kde.KWin, serves CaptureWorkspace and CaptureActiveWindow with the real
// signatures (a{sv} options, h pipe -> a{sv} results), writes scripted bytes
// into the descriptor it is handed, and logs what it received. It runs on a
// thread of its own with its own main context, so a test may block in a
// capture call while the fake answers.
//
// Like KWin 5.27 it checks every caller: the canonical path of the caller's
// executable (/proc/PID/exe) must equal the canonical first word of Exec= of
// an installed desktop entry (applications/ under $XDG_DATA_HOME, then each
// of $XDG_DATA_DIRS) that lists org.kde.KWin.ScreenShot2 under
// X-KDE-DBUS-Restricted-Interfaces. When several entries start that program
// only the first counts. Anyone else gets
// org.kde.KWin.ScreenShot2.Error.NoAuthorized and nothing is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/test_bus.h"

namespace vindara::testing {

struct FakeKwinAnswer {
    enum class Write { BeforeReply, AfterReply };

    // The reply dictionary in GVariant text (see FakeKwin::raw_results). Its
    // "type", when given, is "raw": KWin never answers anything else.
    std::string results = "{}";
    // A whole reply body of any signature (e.g. "('not a dictionary',)"),
    // sent in place of the dictionary.
    std::optional<std::string> raw_reply{};
    // Answer with this D-Bus error instead (after any writing).
    std::optional<std::string> error_name{};
    std::vector<std::uint8_t> bytes{};
    Write write = Write::BeforeReply;
    // Keep the descriptor open until the fake goes away: the reader never
    // sees an end of file.
    bool keep_open = false;
    // Runs in the service while it handles the call, before anything is
    // written or answered.
    std::function<void()> during_call{};
};

struct FakeKwinCall {
    std::string method;
    std::string options;      // the a{sv} as GVariant text
    bool descriptor = false;  // whether a usable descriptor came with the call
    bool authorised = false;  // whether the caller passed the desktop entry check
};

// Writes `name`.desktop into `data_home`/applications with that Exec= line
// and X-KDE-DBUS-Restricted-Interfaces= list, as a program's installed entry
// would be.
void write_desktop_entry(const std::filesystem::path& data_home, const std::string& name,
                         const std::string& exec_line,
                         const std::string& restricted_interfaces = "org.kde.KWin.ScreenShot2");

// The Exec= line that names this test program by its full path.
std::string this_program_exec_line();

class FakeKwin : public FakeBusService<FakeKwinCall> {
  public:
    // Owns org.kde.KWin on `bus` until destroyed. Throws std::runtime_error
    // when the service cannot be set up.
    explicit FakeKwin(const TestBus& bus);
    ~FakeKwin();

    // The answer to every later call of that member ("CaptureWorkspace" or
    // "CaptureActiveWindow"). Without one the answer is an empty dictionary.
    // Throws std::invalid_argument for results of a type other than "raw".
    void set_answer(const std::string& member, FakeKwinAnswer answer);

    // Reply text for raw pixels of the given layout.
    static std::string raw_results(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                   std::uint32_t format,
                                   std::optional<double> scale = std::nullopt);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vindara::testing
