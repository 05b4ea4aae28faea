/*
 * Tests the stream half of the portal capture: the format and buffer parameters it offers, how it
 * reads a negotiated format, how it turns a spa_buffer into a packed frame, and whole captures
 * against a test PipeWire with producers in this process. The parameter tests build or inspect
 * pods in byte vectors. The buffer test hand-builds a spa_buffer over a memfd. The fixture tests
 * start a capture thread for a node, wait for one frame with a timeout and then set the thread's
 * stop flag. The library-loading test runs pipewire_first_use as a child process so that the
 * library is not already mapped.
 */
#include "capture/pipewire_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/portal_capture.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_pipewire.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::make_test_frame;
using testing::ProducerMemory;
using testing::ProducerSpec;
using testing::ScopedEnv;
using testing::TempHome;
using testing::TestBus;
using testing::TestPipeWire;

// The pointer is only valid while the vector lives and only if a pod was built from its first
// byte, as every builder in this file does.
const spa_pod* as_pod(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const spa_pod*>(bytes.data());
}

// ---- Parameters ---------------------------------------------------------------

TEST(PipewireParams, MediaTypesArePlainIdsAndTheFormatIsAChoice) {
    ScopedEnv env;
    // Unset first so the offer carries no modifier property; the second half sets the variable to
    // an empty value and the property appears, so its presence alone switches it on.
    env.unset("VINDARA_PIPEWIRE_ANNOUNCE_LINEAR");
    const std::vector<std::uint8_t> offer = build_enum_format_param();
    // An empty vector is what a failed build returns here, and as_pod on it would read nothing.
    ASSERT_FALSE(offer.empty());
    const spa_pod* pod = as_pod(offer);
    ASSERT_TRUE(spa_pod_is_object_type(pod, SPA_TYPE_OBJECT_Format));
    EXPECT_EQ(SPA_POD_OBJECT_ID(pod), SPA_PARAM_EnumFormat);

    // What PipeWire's own format parser accepts: fixed media type and subtype.
    std::uint32_t media_type = 0;
    std::uint32_t media_subtype = 0;
    // spa_format_parse fails unless media type and subtype are plain ids, so offering either as a
    // choice would make the producer's side reject the offer.
    ASSERT_GE(spa_format_parse(pod, &media_type, &media_subtype), 0);
    EXPECT_EQ(media_type, SPA_MEDIA_TYPE_video);
    EXPECT_EQ(media_subtype, SPA_MEDIA_SUBTYPE_raw);

    const spa_pod_prop* format = spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_format);
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(spa_pod_is_choice(&format->value));
    EXPECT_EQ(SPA_POD_CHOICE_TYPE(&format->value), SPA_CHOICE_Enum);
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const auto* values = static_cast<const std::uint32_t*>(
        SPA_POD_BODY(spa_pod_get_values(&format->value, &count, &choice)));
    // For an Enum choice the values start with the default followed by the alternatives, so
    // front() is the preferred format.
    std::vector<std::uint32_t> offered(values, values + count);
    EXPECT_EQ(offered.front(), SPA_VIDEO_FORMAT_BGRx);
    for (std::uint32_t wanted : {SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA,
                                 SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_NV12}) {
        EXPECT_THAT(offered, ::testing::Contains(wanted));
    }
    // Nothing we cannot convert, and no size: the producer picks it.
    for (std::uint32_t value : offered) EXPECT_TRUE(pixel_format_from_spa(value)) << value;
    EXPECT_EQ(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_size), nullptr);
    EXPECT_EQ(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_modifier), nullptr);

    env.set("VINDARA_PIPEWIRE_ANNOUNCE_LINEAR", "");
    const std::vector<std::uint8_t> linear = build_enum_format_param();
    const spa_pod_prop* modifier =
        spa_pod_find_prop(as_pod(linear), nullptr, SPA_FORMAT_VIDEO_modifier);
    ASSERT_NE(modifier, nullptr);
    // Only the linear offer has a modifier, and it is marked mandatory; its value is a 64-bit Long
    // choice.
    EXPECT_EQ(modifier->flags, SPA_POD_PROP_FLAG_MANDATORY);
    EXPECT_EQ(SPA_POD_CHOICE_VALUE_TYPE(&modifier->value), SPA_TYPE_Long);
}

TEST(PipewireParams, MemoryMaskFromTheEnvironment) {
    // Only decimal digits, with an optional leading plus, that fit in 32 bits are accepted.
    // Anything else falls back to 6: absent, empty, hex ("0x8"), negative, overflow
    // ("4294967296"), a lone "+", surrounding spaces or a non-ASCII byte. "0" is a valid mask and
    // is kept.
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases = {
        {std::nullopt, 6}, {"", 6},    {"+12", 12}, {"12", 12},
        {"0", 0},          {"0x8", 6}, {"-1", 6},   {"4294967295", 4294967295u},
        {"4294967296", 6}, {"+", 6},   {" 4", 6},   {"4 ", 6},
        {"\xff", 6}};
    for (const auto& [value, mask] : cases) {
        EXPECT_EQ(parse_memory_mask(value), mask) << value.value_or("<absent>");
    }

    ScopedEnv env;
    // build_buffers_param reads the same variable, so "+12" must arrive as 12 in the request.
    env.set("VINDARA_PIPEWIRE_MEMMASK", "+12");
    const std::vector<std::uint8_t> request = build_buffers_param();
    const spa_pod_prop* types =
        spa_pod_find_prop(as_pod(request), nullptr, SPA_PARAM_BUFFERS_dataType);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(SPA_POD_CHOICE_TYPE(&types->value), SPA_CHOICE_Flags);
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const auto* values = static_cast<const std::int32_t*>(
        SPA_POD_BODY(spa_pod_get_values(&types->value, &count, &choice)));
    // A Flags choice holds its default followed by the flag set, and both carry the mask; that
    // makes two values, both 12.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values[0], 12);
    EXPECT_EQ(values[1], 12);
}

// Builds a Format object in a fixed 1024-byte buffer and hands the builder to the callback for its
// properties. The whole buffer is returned, and the pod sits at its start.
std::vector<std::uint8_t> format_pod(const std::function<void(spa_pod_builder&)>& add) {
    std::vector<std::uint8_t> buffer(1024);
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    add(builder);
    spa_pod_builder_pop(&builder, &object);
    return buffer;
}

TEST(PipewireParams, NegotiatedFormatAndSizeAreRead) {
    auto fixed = format_pod([](spa_pod_builder& b) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_NV12);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_rectangle(&b, 1920, 1080);
    });
    // Fixed values are read as they are: NV12 and 1920x1080.
    EXPECT_EQ(read_video_format(as_pod(fixed)), PixelFormat::Nv12);
    EXPECT_EQ(read_video_size(as_pod(fixed)),
              (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));

    // With choices the reader takes each choice's default, the first value: RGBA rather than BGRx,
    // and 640x480 rather than the 1x1 minimum or the 4096x4096 maximum.
    auto choices = format_pod([](spa_pod_builder& b) {
        spa_pod_frame frame{};
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_push_choice(&b, &frame, SPA_CHOICE_Enum, 0);
        spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_RGBA);
        spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
        spa_pod_builder_pop(&b, &frame);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        // A Range choice holds default, minimum and maximum in that order.
        spa_pod_builder_push_choice(&b, &frame, SPA_CHOICE_Range, 0);
        spa_pod_builder_rectangle(&b, 640, 480);
        spa_pod_builder_rectangle(&b, 1, 1);
        spa_pod_builder_rectangle(&b, 4096, 4096);
        spa_pod_builder_pop(&b, &frame);
    });
    EXPECT_EQ(read_video_format(as_pod(choices)), PixelFormat::Rgba);
    EXPECT_EQ(read_video_size(as_pod(choices)),
              (std::pair<std::uint32_t, std::uint32_t>{640, 480}));

    // RGBx has no PixelFormat mapping, and a zero width is not a usable size, so both reads give
    // nullopt.
    auto odd = format_pod([](spa_pod_builder& b) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_RGBx);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_rectangle(&b, 0, 1080);
    });
    EXPECT_EQ(read_video_format(as_pod(odd)), std::nullopt);
    EXPECT_EQ(read_video_size(as_pod(odd)), std::nullopt);

    // The right keys with the wrong pod types (Int instead of Id and Rectangle) are rejected
    // rather than cast.
    auto wrong = format_pod([](spa_pod_builder& b) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_int(&b, SPA_VIDEO_FORMAT_BGRx);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_int(&b, 5);
    });
    EXPECT_EQ(read_video_format(as_pod(wrong)), std::nullopt);
    EXPECT_EQ(read_video_size(as_pod(wrong)), std::nullopt);

    // An object with no properties yields nothing for either read.
    auto empty = format_pod([](spa_pod_builder&) {});
    EXPECT_EQ(read_video_format(as_pod(empty)), std::nullopt);
    EXPECT_EQ(read_video_size(as_pod(empty)), std::nullopt);
}

// ---- Buffers as the stream hands them over ---------------------------------------

// A memory-fd buffer of one plane that PipeWire did not map.
TEST(PipewireBuffers, UnmappedMemoryFdIsReadAtItsMapAndChunkOffsets) {
    const std::uint32_t width = 5;
    const std::uint32_t height = 3;
    // A BGRx row is 5 * 4 = 20 bytes; the 4 padding bytes per row must be dropped from the packed
    // result.
    const std::uint32_t stride = 24;  // 20 bytes of pixels, 4 of padding
    // mmap takes only page-aligned offsets, so an offset of one page plus 100 means the reader has
    // to map from an aligned start and skip the remaining 100 bytes.
    const std::uint32_t map_offset = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)) + 100;
    const std::uint32_t chunk_offset = 40;
    const std::vector<std::uint8_t> frame = make_test_frame(SPA_VIDEO_FORMAT_BGRx, width, height);

    UniqueFd fd(memfd_create("plane", MFD_CLOEXEC));
    ASSERT_TRUE(fd);
    // Every byte outside the three rows stays 0xAB, so reading at a wrong offset or keeping
    // padding shows up as a mismatch. With 4096-byte pages the rows start at 4236, 4260 and 4284.
    std::vector<std::uint8_t> file(map_offset + 4096, 0xAB);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(file.data() + map_offset + chunk_offset + row * stride,
                    frame.data() + row * width * 4, width * 4);
    }
    ASSERT_EQ(write(fd.get(), file.data(), file.size()), static_cast<ssize_t>(file.size()));

    // Chunk fields are offset, size, stride, flags; a size of 24 * 3 = 72 covers the last row's
    // padding as well.
    spa_chunk chunk{chunk_offset, stride * height, static_cast<std::int32_t>(stride), 0};
    spa_data data{};
    data.type = SPA_DATA_MemFd;
    data.fd = fd.get();
    data.mapoffset = map_offset;
    data.maxsize = 1024;
    // A null data pointer is how a buffer that PipeWire did not map looks, so the reader has to
    // map the fd itself.
    data.data = nullptr;
    data.chunk = &chunk;
    // No metas and one data entry, the plane above.
    spa_buffer buffer{0, 1, nullptr, &data};

    auto packed = read_spa_buffer(&buffer, PixelFormat::Bgrx, width, height);
    ASSERT_TRUE(packed);
    // The result is the 60 packed bytes, without padding.
    EXPECT_EQ(*packed, frame);

    // A chunk that ends before the last row is not a frame.
    chunk.size = stride * (height - 1);
    EXPECT_FALSE(read_spa_buffer(&buffer, PixelFormat::Bgrx, width, height));
    // Nor is an empty or corrupted one.
    chunk.size = 0;
    EXPECT_FALSE(read_spa_buffer(&buffer, PixelFormat::Bgrx, width, height));
    chunk.size = stride * height;
    chunk.flags = SPA_CHUNK_FLAG_CORRUPTED;
    EXPECT_FALSE(read_spa_buffer(&buffer, PixelFormat::Bgrx, width, height));
    // A descriptor that cannot be mapped.
    chunk.flags = 0;
    data.fd = -1;
    EXPECT_FALSE(read_spa_buffer(&buffer, PixelFormat::Bgrx, width, height));
}

// ---- A real stream -------------------------------------------------------------

class PipewireStreamTest : public ::testing::Test {
  protected:
    // Starts the thread, waits up to 15 s and sets the stop flag so the thread ends. If spawning
    // fails the test is marked failed and ThreadEnded is returned, so callers always get a
    // variant.
    PipewireWait capture(std::uint32_t node) {
        auto handle = spawn_pipewire_capture(node);
        EXPECT_TRUE(handle);
        if (!handle) return PipewireFailure::ThreadEnded;
        PipewireWait result = wait_pipewire_frame(*handle, std::chrono::seconds(15));
        handle->stop->store(true);
        return result;
    }

    // Members are built in this order and destroyed in reverse, so the test PipeWire goes away
    // before the bus and the home.
    TempHome home_;
    TestBus bus_;
    TestPipeWire pipewire_;
};

TEST_F(PipewireStreamTest, FramesComeOutPackedWhateverTheProducerLayout) {
    struct Case {
        const char* name;
        ProducerSpec spec;
        PixelFormat format;
    };
    // Varies one producer layout per case: row padding, chunk offset, planes in separate data
    // entries or one, and fd or pointer memory. The frame size stays at the spec's default, which
    // the checks below expect to be 64x48.
    auto spec = [](std::uint32_t format, std::uint32_t padding, std::uint32_t offset, bool separate,
                   ProducerMemory memory) {
        ProducerSpec s;
        s.spa_format = format;
        s.row_padding = padding;
        s.chunk_offset = offset;
        s.separate_planes = separate;
        s.memory = memory;
        return s;
    };
    const std::vector<Case> cases = {
        {"BGRx", spec(SPA_VIDEO_FORMAT_BGRx, 0, 0, true, ProducerMemory::MemFd), PixelFormat::Bgrx},
        {"BGRx padded, offset, MemPtr",
         spec(SPA_VIDEO_FORMAT_BGRx, 64, 128, true, ProducerMemory::MemPtr), PixelFormat::Bgrx},
        {"RGBA padded", spec(SPA_VIDEO_FORMAT_RGBA, 16, 0, true, ProducerMemory::MemFd),
         PixelFormat::Rgba},
        {"NV12 two planes padded", spec(SPA_VIDEO_FORMAT_NV12, 32, 0, true, ProducerMemory::MemFd),
         PixelFormat::Nv12},
        {"NV12 one entry padded", spec(SPA_VIDEO_FORMAT_NV12, 32, 64, false, ProducerMemory::MemFd),
         PixelFormat::Nv12},
        {"I420 three planes", spec(SPA_VIDEO_FORMAT_I420, 8, 0, true, ProducerMemory::MemPtr),
         PixelFormat::I420},
    };
    for (const Case& c : cases) {
        // Clears the previous case's producer so the capture only sees this node.
        pipewire_.remove_producers();
        const std::uint32_t node = pipewire_.add_producer(c.spec);
        PipewireWait result = capture(node);
        // The failure code is printed only when the result is not a frame, which is when std::get
        // of the failure is valid.
        ASSERT_TRUE(std::holds_alternative<PipewireFrame>(result))
            << c.name << ": code " << int(std::get<PipewireFailure>(result));
        const PipewireFrame& frame = std::get<PipewireFrame>(result);
        EXPECT_EQ(frame.format, c.format) << c.name;
        EXPECT_EQ(frame.width, 64u) << c.name;
        EXPECT_EQ(frame.height, 48u) << c.name;
        // Equality with the freshly packed test frame shows that padding, offsets and plane layout
        // have all been undone.
        EXPECT_EQ(frame.bytes, make_test_frame(c.spec.spa_format, 64, 48)) << c.name;
    }
}

// The library is loaded by the first capture, not with the program; one that
// lacks a function the capture needs ends the stream thread with no message,
// as an unreachable daemon does, and the process goes on.
TEST_F(PipewireStreamTest, FirstCaptureLoadsTheLibrary) {
    // One node serves both runs; each child connects to it anew.
    const std::uint32_t node = pipewire_.add_producer({});
    struct Case {
        const char* name;
        const char* library_path;  // nullptr: the system's library
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"installed library", nullptr, {"before: unmapped\n", "frame 64x48\n", "after: mapped\n"}},
        {"library lacking functions",
         PIPEWIRE_STAND_IN_DIR,
         {"before: unmapped\n", "failure 4\n",
          "[pipewire] libpipewire-0.3.so.0 lacks a function this program needs\n"}},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Trace is on so that the missing-function message reaches the child's output.
        env.set("VINDARA_PIPEWIRE_TRACE", "");
        if (c.library_path) env.set("LD_LIBRARY_PATH", c.library_path);
        // The 30 s limit is longer than the child's own 15 s frame wait.
        auto run = testing::run_program({PIPEWIRE_FIRST_USE, std::to_string(node)},
                                        std::chrono::seconds(30));
        ASSERT_TRUE(run.has_value()) << c.name;
        // Exit status 0 shows that the library failure did not end the process.
        EXPECT_EQ(run->exit_status, 0) << c.name << ": " << run->output;
        for (const auto& line : c.lines) {
            EXPECT_THAT(run->output, ::testing::HasSubstr(line)) << c.name;
        }
    }
}

TEST_F(PipewireStreamTest, NoTraceWithoutTheSwitch) {
    ScopedEnv env;
    env.unset("VINDARA_PIPEWIRE_TRACE");
    const std::uint32_t node = pipewire_.add_producer({});
    ::testing::internal::CaptureStderr();
    PipewireWait result = capture(node);
    // Stderr is read only after the capture helper has set the stop flag.
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::holds_alternative<PipewireFrame>(result));
    // Without the variable, nothing with the trace prefix may appear.
    EXPECT_EQ(output.find("[pipewire]"), std::string::npos) << output;
}

TEST_F(PipewireStreamTest, TraceFollowsTheStreamWhenSwitchedOn) {
    ScopedEnv env;
    env.set("VINDARA_PIPEWIRE_TRACE", "");
    const std::uint32_t node = pipewire_.add_producer({});
    ::testing::internal::CaptureStderr();
    PipewireWait result = capture(node);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::holds_alternative<PipewireFrame>(result));
    EXPECT_THAT(output,
                ::testing::HasSubstr("[pipewire] connected to node " + std::to_string(node)));
    EXPECT_THAT(output, ::testing::HasSubstr("[pipewire] format Bgrx"));
    // The property lookup trace is matched literally, number included.
    EXPECT_THAT(output, ::testing::HasSubstr("[pipewire] find_prop(131073) -> hit"));
    EXPECT_THAT(output, ::testing::HasSubstr("[pipewire] size negotiated 64x48"));
}

TEST_F(PipewireStreamTest, UnknownNodeGivesNoFrameAndTheWaitSetsTheStopFlag) {
    // A node id nobody serves: the stream never gets a format; the wait is
    // ended by the stop flag.
    auto handle = spawn_pipewire_capture(999999);
    ASSERT_TRUE(handle);
    // A 500 ms wait is the only thing that ends this capture, so the failure comes from the
    // waiter.
    PipewireWait result = wait_pipewire_frame(*handle, std::chrono::milliseconds(500));
    ASSERT_TRUE(std::holds_alternative<PipewireFailure>(result));
    EXPECT_EQ(std::get<PipewireFailure>(result), PipewireFailure::NoFrameInTime);
    // The waiter sets the stop flag itself when it gives up, so the thread is told to end.
    EXPECT_TRUE(handle->stop->load());
}

TEST_F(PipewireStreamTest, SlowNeverSendingProducerEndsAtTheDeadline) {
    ScopedEnv env;
    env.set("VINDARA_PIPEWIRE_TRACE", "1");
    ProducerSpec silent;
    // This producer negotiates a format but never queues a frame.
    silent.send_frames = false;
    const std::uint32_t node = pipewire_.add_producer(silent);
    constexpr auto kDeadline = std::chrono::milliseconds(1500);
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // The thread gets its own 1.5 s deadline, far below the waiter's 60 s.
    auto handle = spawn_pipewire_capture(node, kDeadline);
    ASSERT_TRUE(handle);
    // The waiter would give up only after a minute: the stream thread's own
    // deadline is what ends this wait, and its message says so.
    PipewireWait result = wait_pipewire_frame(*handle, std::chrono::seconds(60));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<PipewireFailure>(result));
    EXPECT_EQ(std::get<PipewireFailure>(result), PipewireFailure::NoFrameInTime);
    // The waiter did not set the stop flag, which shows that the thread's deadline produced the
    // failure.
    EXPECT_FALSE(handle->stop->load()) << "the waiter timed out instead of the stream";
    EXPECT_GE(waited, kDeadline);
    // The thread ends after its message, with nothing more to say.
    std::optional<PipewireMessage> more;
    // After its failure message the thread closes the channel, so a further receive reports
    // Disconnected rather than running into the 60 s timeout.
    EXPECT_EQ(handle->messages.receive_for(more, std::chrono::seconds(60)),
              ReceiveStatus::Disconnected);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(output, ::testing::HasSubstr("[pipewire] deadline reached without a frame"));
    // Negotiation did happen before the deadline; only frames were missing.
    EXPECT_THAT(output, ::testing::HasSubstr("[pipewire] format Bgrx"));
}

}  // namespace
}  // namespace vindara
