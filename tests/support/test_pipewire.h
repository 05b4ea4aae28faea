#pragma once
// A private PipeWire: `pipewire` and `wireplumber` started in a runtime
// folder of their own (with the test's private bus, so make the TestBus
// first), and video producer nodes of ours that stand in for a compositor's
// screen cast. While it lives XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR point
// at the private daemon; both daemons are ended by process id at the end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"

namespace vindara::testing {

enum class ProducerMemory { MemPtr, MemFd };

// What one producer node sends. The frame is given packed (each plane's rows
// back to back, as the converters read it); the producer lays it out in its
// buffers with the stride, offset and planes asked for.
struct ProducerSpec {
    std::uint32_t spa_format = 8;  // SPA_VIDEO_FORMAT_BGRx
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    // Bytes added at the end of every row of every plane.
    std::uint32_t row_padding = 0;
    // Where the frame starts in each buffer (the chunk offset).
    std::uint32_t chunk_offset = 0;
    // YUV planes in data entries of their own (else one after the other in
    // the first entry).
    bool separate_planes = true;
    ProducerMemory memory = ProducerMemory::MemFd;
    // False: the node negotiates but never sends a frame.
    bool send_frames = true;
    std::vector<std::uint8_t> frame;
};

class TestProducer;

class TestPipeWire {
  public:
    // Throws std::runtime_error when the daemons do not come up.
    TestPipeWire();
    ~TestPipeWire();
    TestPipeWire(const TestPipeWire&) = delete;
    TestPipeWire& operator=(const TestPipeWire&) = delete;

    // Starts a producer node and returns its node id once PipeWire knows it.
    // Throws std::runtime_error when the node does not appear.
    std::uint32_t add_producer(const ProducerSpec& spec);

    // Ends every producer. A stream whose target is not ready yet may be
    // linked to any other source by the session manager; with none left, it
    // can only get the one it asked for.
    void remove_producers();

    // How many frames the producers have queued so far.
    std::uint64_t frames_sent() const;

    const std::filesystem::path& runtime_dir() const { return folder_.path(); }

  private:
    TempDir folder_{"vindara-pipewire"};
    ScopedEnv env_;
    ChildProcess pipewire_;
    ChildProcess wireplumber_;
    std::vector<std::unique_ptr<TestProducer>> producers_;
};

// A deterministic packed frame of that format and size (every plane filled
// with a pattern that differs between rows and columns).
std::vector<std::uint8_t> make_test_frame(std::uint32_t spa_format, std::uint32_t width,
                                          std::uint32_t height);

}  // namespace vindara::testing
