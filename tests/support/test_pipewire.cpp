/*
 * Runs a private PipeWire graph for tests and feeds it synthetic video. TestPipeWire initialises
 * libpipewire once per process, points the runtime variables at its own folder, starts pipewire,
 * waits for its socket and then starts wireplumber. add_producer creates a TestProducer and blocks
 * until its node id is known. Each TestProducer owns a thread loop and a driver output stream
 * offering one raw video format. When a format is set it answers with buffer sizes derived from
 * the plane shapes, padding and offset, and once streaming a 10 ms timer copies the packed frame
 * into each dequeued buffer. Producers are torn down before the daemons.
 */
#include "support/test_pipewire.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "utilities/glib_ptr.h"

namespace vindara::testing {

namespace {

// One plane of a packed frame: bytes per row without padding, number of rows, and the divisor
// applied to ProducerSpec::row_padding for this plane.
struct PlaneShape {
    std::uint32_t row_bytes = 0;
    std::uint32_t rows = 0;
    std::uint32_t padding_divisor = 1;  // chroma rows of I420 are padded by half
};

// For 64x48, NV12 gives a 64x48 luma plane and a 64x24 interleaved chroma plane (4608 bytes
// packed), and I420 gives planes of 64x48, 32x24 and 32x24. Any format not listed is treated as 4
// bytes per pixel. Odd sizes lose a row or column to the integer halving.
std::vector<PlaneShape> plane_shapes(std::uint32_t format, std::uint32_t width,
                                     std::uint32_t height) {
    switch (format) {
        case SPA_VIDEO_FORMAT_NV12:
        case SPA_VIDEO_FORMAT_NV21:
            return {{width, height, 1}, {width, height / 2, 1}};
        case SPA_VIDEO_FORMAT_I420:
            return {{width, height, 1}, {width / 2, height / 2, 2}, {width / 2, height / 2, 2}};
        case SPA_VIDEO_FORMAT_RGB:
        case SPA_VIDEO_FORMAT_BGR:
            return {{width * 3, height, 1}};
        default:
            return {{width * 4, height, 1}};
    }
}

// Makes pw_init run once per process however many TestPipeWire objects are built.
std::once_flag pipewire_initialised;

}  // namespace

std::vector<std::uint8_t> make_test_frame(std::uint32_t spa_format, std::uint32_t width,
                                          std::uint32_t height) {
    std::vector<std::uint8_t> frame;
    std::uint32_t plane_index = 0;
    for (const PlaneShape& shape : plane_shapes(spa_format, width, height)) {
        for (std::uint32_t y = 0; y < shape.rows; ++y) {
            for (std::uint32_t x = 0; x < shape.row_bytes; ++x) {
                // Each byte is x*7 + y*13 + plane*50 truncated to 8 bits; in plane 1, x = 2, y = 1
                // gives 77. Planes are appended in order, which is the packed layout on_timeout
                // reads.
                frame.push_back(static_cast<std::uint8_t>(x * 7 + y * 13 + plane_index * 50));
            }
        }
        ++plane_index;
    }
    return frame;
}

// One producer node on a PipeWire thread loop of its own. It drives itself:
// a timer queues a frame every 10 ms once the node streams.
class TestProducer {
  public:
    explicit TestProducer(const ProducerSpec& spec) : spec_(spec) {
        // A supplied frame is used as is, so it must hold at least the packed size of all planes,
        // which on_timeout reads in full.
        if (spec_.frame.empty())
            spec_.frame = make_test_frame(spec.spa_format, spec.width, spec.height);
        shapes_ = plane_shapes(spec_.spa_format, spec_.width, spec_.height);
        loop_ = pw_thread_loop_new("test-producer", nullptr);
        if (!loop_) throw std::runtime_error("cannot make the producer's loop");
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_) throw std::runtime_error("cannot make the producer's context");
        // The loop thread runs from here on, so the connection and stream setup below happen under
        // the loop lock.
        if (pw_thread_loop_start(loop_) < 0) throw std::runtime_error("cannot start the producer");

        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) {
            // Unlocked before throwing so the lock is not left held.
            pw_thread_loop_unlock(loop_);
            throw std::runtime_error("the producer cannot reach the daemon");
        }
        // The timer starts disarmed; on_state_changed arms it when the stream reaches streaming.
        timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &TestProducer::on_timeout, this);
        stream_ = pw_stream_new(core_, "vindara-test-producer",
                                pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &TestProducer::on_state_changed;
            e.param_changed = &TestProducer::on_param_changed;
            return e;
        }();
        // The hook must be zeroed before pw_stream_add_listener links it.
        spa_zero(listener_);
        pw_stream_add_listener(stream_, &listener_, &events, this);

        std::uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_pod_frame object{};
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format,
                                    SPA_PARAM_EnumFormat);
        spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
        spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
        spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
        spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_id(&builder, spec_.spa_format);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_rectangle(&builder, spec_.width, spec_.height);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
        spa_pod_builder_fraction(&builder, 30, 1);
        // A single fixed format is offered as the only EnumFormat: the spec's pixel format and
        // size at 30 frames per second.
        const auto* format = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
        const spa_pod* params[] = {format};
        // DRIVER lets this node pace the graph on its own, and MAP_BUFFERS maps the buffers so
        // on_timeout can write through entry.data.
        const int connected = pw_stream_connect(
            stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        pw_thread_loop_unlock(loop_);
        if (connected < 0) throw std::runtime_error("cannot connect the producer");
    }

    ~TestProducer() {
        if (loop_) {
            pw_thread_loop_lock(loop_);
            if (stream_) {
                spa_hook_remove(&listener_);
                pw_stream_destroy(stream_);
            }
            // Stream and timer are freed while the loop is locked. The thread is stopped before
            // the core and context are freed, so no callback runs against them.
            if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
        }
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
    }

    std::uint32_t wait_node_id(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // Returns SPA_ID_INVALID when the timeout passes before a state change brought a valid id.
        changed_.wait_for(lock, timeout, [&] { return node_id_ != SPA_ID_INVALID; });
        return node_id_;
    }
    std::uint64_t frames() const { return frames_.load(); }

  private:
    // The stride of plane `index` and where it starts in its data entry.
    std::uint32_t stride(std::size_t index) const {
        // Example: I420 at width 64 with row_padding 8 gives stride 72 for the luma plane and 32 +
        // 4 = 36 for each chroma plane.
        return shapes_[index].row_bytes + spec_.row_padding / shapes_[index].padding_divisor;
    }
    // Single-plane formats share one entry whatever separate_planes says.
    bool separate() const { return spec_.separate_planes && shapes_.size() > 1; }
    std::uint32_t entry_bytes(std::size_t entry) const {
        // Example: NV12 64x48, no padding, offset 16. Separate entries need 16 + 3072 = 3088 and
        // 16 + 1536 = 1552 bytes; one shared entry needs 16 + 4608 = 4624.
        if (separate()) return spec_.chunk_offset + stride(entry) * shapes_[entry].rows;
        std::uint32_t total = spec_.chunk_offset;
        for (std::size_t i = 0; i < shapes_.size(); ++i) total += stride(i) * shapes_[i].rows;
        return total;
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<TestProducer*>(data);
        {
            std::lock_guard lock(self->mutex_);
            // The id is read on every state change and kept once valid. The waiter is woken either
            // way so wait_node_id can recheck.
            const std::uint32_t id = pw_stream_get_node_id(self->stream_);
            if (id != SPA_ID_INVALID) self->node_id_ = id;
        }
        self->changed_.notify_all();
        if (state == PW_STREAM_STATE_STREAMING && self->spec_.send_frames) {
            // The first expiry is 1 ns rather than zero, which would leave the timer disarmed, so
            // the first frame goes out almost at once; later ones follow every 10 ms.
            timespec first{0, 1};
            timespec interval{0, 10 * SPA_NSEC_PER_MSEC};
            pw_loop_update_timer(pw_thread_loop_get_loop(self->loop_), self->timer_, &first,
                                 &interval, false);
        } else if (state != PW_STREAM_STATE_STREAMING) {
            pw_loop_update_timer(pw_thread_loop_get_loop(self->loop_), self->timer_, nullptr,
                                 nullptr, false);
        }
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<TestProducer*>(data);
        // A null param clears the format, and only a set format needs a buffer answer.
        if (id != SPA_PARAM_Format || !param) return;
        std::uint32_t largest = 0;
        const std::size_t entries = self->separate() ? self->shapes_.size() : 1;
        for (std::size_t entry = 0; entry < entries; ++entry) {
            // Every block is asked for at the size of the largest entry, so in the separate NV12
            // example above both blocks are 3088 bytes.
            largest = std::max(largest, self->entry_bytes(entry));
        }
        const std::uint32_t type =
            self->spec_.memory == ProducerMemory::MemPtr ? SPA_DATA_MemPtr : SPA_DATA_MemFd;
        std::uint8_t buffer[512];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_pod_frame object{};
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers,
                                    SPA_PARAM_Buffers);
        spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
        spa_pod_frame count{};
        // Buffer count as a range: 4 preferred, between 2 and 8.
        spa_pod_builder_push_choice(&builder, &count, SPA_CHOICE_Range, 0);
        spa_pod_builder_int(&builder, 4);
        spa_pod_builder_int(&builder, 2);
        spa_pod_builder_int(&builder, 8);
        spa_pod_builder_pop(&builder, &count);
        spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_blocks, 0);
        spa_pod_builder_int(&builder, static_cast<std::int32_t>(entries));
        spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_size, 0);
        spa_pod_builder_int(&builder, static_cast<std::int32_t>(largest));
        spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_stride, 0);
        spa_pod_builder_int(&builder, static_cast<std::int32_t>(self->stride(0)));
        spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
        spa_pod_frame types{};
        spa_pod_builder_push_choice(&builder, &types, SPA_CHOICE_Flags, 0);
        // A flags choice with one bit, so only the memory type the spec names is accepted.
        spa_pod_builder_int(&builder, 1 << type);
        spa_pod_builder_pop(&builder, &types);
        const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
        const spa_pod* params[] = {pod};
        pw_stream_update_params(self->stream_, params, 1);
    }

    static void on_timeout(void* data, std::uint64_t) {
        auto* self = static_cast<TestProducer*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        // With no free buffer this tick is skipped and no frame is counted.
        if (!buffer) return;
        spa_buffer* spa = buffer->buffer;
        const std::size_t needed = self->separate() ? self->shapes_.size() : 1;
        if (spa->n_datas < needed) {
            // With too few data entries the buffer goes back unfilled and uncounted.
            pw_stream_queue_buffer(self->stream_, buffer);
            return;
        }
        // source walks the packed frame plane after plane. position restarts at the chunk offset
        // for each separate entry, but in a shared entry it carries on so the planes follow each
        // other.
        const std::uint8_t* source = self->spec_.frame.data();
        std::uint32_t position = self->spec_.chunk_offset;
        for (std::size_t index = 0; index < self->shapes_.size(); ++index) {
            const PlaneShape& shape = self->shapes_[index];
            spa_data& entry = spa->datas[self->separate() ? index : 0];
            if (self->separate()) position = self->spec_.chunk_offset;
            auto* target = static_cast<std::uint8_t*>(entry.data);
            // A buffer without a mapping, or too small for this plane at this position, is given
            // back unfilled and uncounted.
            if (!target || position + self->stride(index) * shape.rows > entry.maxsize) {
                pw_stream_queue_buffer(self->stream_, buffer);
                return;
            }
            for (std::uint32_t row = 0; row < shape.rows; ++row) {
                std::uint8_t* line = target + position + row * self->stride(index);
                std::memcpy(line, source, shape.row_bytes);
                // Padding that would show up as a shear if it were read.
                std::memset(line + shape.row_bytes, 0xEE, self->stride(index) - shape.row_bytes);
                source += shape.row_bytes;
            }
            // In a shared entry only the first plane sets offset and stride, so the entry reports
            // the luma stride.
            if (self->separate() || index == 0) {
                entry.chunk->offset = self->spec_.chunk_offset;
                entry.chunk->stride = static_cast<std::int32_t>(self->stride(index));
                entry.chunk->flags = 0;
            }
            position += self->stride(index) * shape.rows;
            // Size covers everything written after the offset. In the shared NV12 example with
            // offset 16 it is 3072 after the luma plane and 4608 after the chroma plane.
            entry.chunk->size = position - entry.chunk->offset;
        }
        pw_stream_queue_buffer(self->stream_, buffer);
        // Counted only after a full frame was queued.
        ++self->frames_;
    }

    ProducerSpec spec_;
    std::vector<PlaneShape> shapes_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* timer_ = nullptr;
    spa_hook listener_;
    // Guards node_id_, which the loop thread writes and wait_node_id reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t node_id_ = SPA_ID_INVALID;
    // Atomic because the loop thread increments it while the test thread reads frames().
    std::atomic<std::uint64_t> frames_{0};
};

TestPipeWire::TestPipeWire() {
    std::call_once(pipewire_initialised, [] { pw_init(nullptr, nullptr); });
    const std::string dir = folder_.path().string();
    // Clients in the test process, including the producers, find the private daemon through these
    // variables. PIPEWIRE_REMOTE is removed so it cannot name another socket.
    env_.set("XDG_RUNTIME_DIR", dir);
    env_.set("PIPEWIRE_RUNTIME_DIR", dir);
    env_.unset("PIPEWIRE_REMOTE");

    const auto log_path = folder_.path() / "daemons.log";
    // Both daemons append their output to one log, which the error messages below point to.
    UniqueFd log(open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ProcessOptions options;
    options.output_fd = log.get();
    options.environment = {{"XDG_RUNTIME_DIR", dir}, {"PIPEWIRE_RUNTIME_DIR", dir}};

    auto pipewire = ChildProcess::start({"pipewire"}, options);
    if (!pipewire) throw std::runtime_error(pipewire.error().message);
    pipewire_ = std::move(*pipewire);
    // pipewire counts as up once its socket pipewire-0 exists in the runtime folder. wireplumber
    // is started without such a wait.
    if (!wait_until(std::chrono::seconds(10),
                    [&] { return std::filesystem::exists(folder_.path() / "pipewire-0"); })) {
        throw std::runtime_error("pipewire did not come up; see " + log_path.string());
    }
    auto wireplumber = ChildProcess::start({"wireplumber"}, options);
    if (!wireplumber) throw std::runtime_error(wireplumber.error().message);
    wireplumber_ = std::move(*wireplumber);
}

TestPipeWire::~TestPipeWire() {
    // Producers go first so their streams close while the daemon still runs, then the session
    // manager, then pipewire.
    producers_.clear();
    wireplumber_.stop();
    pipewire_.stop();
}

std::uint32_t TestPipeWire::add_producer(const ProducerSpec& spec) {
    producers_.push_back(std::make_unique<TestProducer>(spec));
    // The producer stays in producers_ even when its id never comes, so it is ended with the
    // others.
    const std::uint32_t id = producers_.back()->wait_node_id(std::chrono::seconds(10));
    if (id == SPA_ID_INVALID) throw std::runtime_error("the producer node did not appear");
    return id;
}

void TestPipeWire::remove_producers() {
    producers_.clear();
}

std::uint64_t TestPipeWire::frames_sent() const {
    std::uint64_t total = 0;
    for (const auto& producer : producers_) total += producer->frames();
    return total;
}

}  // namespace vindara::testing
