/*
 * Captures frames from a PipeWire screencast node. run_pipewire_capture_thread loads libpipewire
 * on first use, builds a loop, context, core and stream, and connects with an EnumFormat offer. It
 * then iterates the loop until a stop flag or a deadline. The stream's callbacks share one
 * CaptureStream: the format callback asks for shared-memory buffers and records the format and
 * size under its mutex. The process callback, on PipeWire's processing thread, drains buffers,
 * packs the newest readable one with pack_frame_planes and sends it as a PipewireFrame.
 */
#include "capture/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "capture/frame_planes.h"
#include "capture/session_environment.h"
#include "utilities/library_functions.h"
#include "utilities/text_checks.h"

namespace vindara {

namespace {

// ---- The library ---------------------------------------------------------------

// libpipewire is loaded by the first portal capture, not with the program:
// its relocations and data are a couple of hundred KiB of the idle agent's
// memory, for a capture road that X11 and KWin sessions never take. The SPA
// helpers used here are header-only and need no loading.
constexpr const char* kPipewireLibrary = "libpipewire-0.3.so.0";

// Each member takes its type from the library's own declaration, so every looked-up pointer
// carries exactly that function's signature.
struct PipewireApi {
    decltype(&::pw_init) init = nullptr;
    decltype(&::pw_main_loop_new) main_loop_new = nullptr;
    decltype(&::pw_main_loop_destroy) main_loop_destroy = nullptr;
    decltype(&::pw_main_loop_get_loop) main_loop_get_loop = nullptr;
    decltype(&::pw_context_new) context_new = nullptr;
    decltype(&::pw_context_destroy) context_destroy = nullptr;
    decltype(&::pw_context_connect) context_connect = nullptr;
    decltype(&::pw_core_disconnect) core_disconnect = nullptr;
    decltype(&::pw_properties_new) properties_new = nullptr;
    decltype(&::pw_properties_setf) properties_setf = nullptr;
    decltype(&::pw_stream_new) stream_new = nullptr;
    decltype(&::pw_stream_destroy) stream_destroy = nullptr;
    decltype(&::pw_stream_add_listener) stream_add_listener = nullptr;
    decltype(&::pw_stream_connect) stream_connect = nullptr;
    decltype(&::pw_stream_disconnect) stream_disconnect = nullptr;
    decltype(&::pw_stream_get_node_id) stream_get_node_id = nullptr;
    decltype(&::pw_stream_set_active) stream_set_active = nullptr;
    decltype(&::pw_stream_update_params) stream_update_params = nullptr;
    decltype(&::pw_stream_dequeue_buffer) stream_dequeue_buffer = nullptr;
    decltype(&::pw_stream_queue_buffer) stream_queue_buffer = nullptr;
};

struct LoadedPipewire {
    std::optional<PipewireApi> api;
    std::string problem;  // why it could not be loaded
};

LoadedPipewire load_pipewire() {
    LoadedPipewire loaded;
    // Kept open for the life of the process: pw_init's state and the
    // threads a context starts are not meant to be unloaded.
    void* library = open_library(kPipewireLibrary, loaded.problem);
    if (library == nullptr) return loaded;
    PipewireApi api;
    // The && chain stops at the first missing symbol, and the partly filled table is then
    // discarded, since api is stored only after every lookup succeeded.
    const bool complete =
        find_library_function(library, "pw_init", api.init) &&
        find_library_function(library, "pw_main_loop_new", api.main_loop_new) &&
        find_library_function(library, "pw_main_loop_destroy", api.main_loop_destroy) &&
        find_library_function(library, "pw_main_loop_get_loop", api.main_loop_get_loop) &&
        find_library_function(library, "pw_context_new", api.context_new) &&
        find_library_function(library, "pw_context_destroy", api.context_destroy) &&
        find_library_function(library, "pw_context_connect", api.context_connect) &&
        find_library_function(library, "pw_core_disconnect", api.core_disconnect) &&
        find_library_function(library, "pw_properties_new", api.properties_new) &&
        find_library_function(library, "pw_properties_setf", api.properties_setf) &&
        find_library_function(library, "pw_stream_new", api.stream_new) &&
        find_library_function(library, "pw_stream_destroy", api.stream_destroy) &&
        find_library_function(library, "pw_stream_add_listener", api.stream_add_listener) &&
        find_library_function(library, "pw_stream_connect", api.stream_connect) &&
        find_library_function(library, "pw_stream_disconnect", api.stream_disconnect) &&
        find_library_function(library, "pw_stream_get_node_id", api.stream_get_node_id) &&
        find_library_function(library, "pw_stream_set_active", api.stream_set_active) &&
        find_library_function(library, "pw_stream_update_params", api.stream_update_params) &&
        find_library_function(library, "pw_stream_dequeue_buffer", api.stream_dequeue_buffer) &&
        find_library_function(library, "pw_stream_queue_buffer", api.stream_queue_buffer);
    if (!complete) {
        loaded.problem = std::string(kPipewireLibrary) + " lacks a function this program needs";
        return loaded;
    }
    // pw_init runs once, only after every symbol was found, and before the table is published.
    api.init(nullptr, nullptr);
    loaded.api = api;
    return loaded;
}

// call_once performs the load a single time per process, even when several capture threads ask. A
// failure is remembered too, so later captures see the same problem without retrying.
const LoadedPipewire& loaded_pipewire() {
    static std::once_flag once;
    static LoadedPipewire loaded;
    std::call_once(once, [] { loaded = load_pipewire(); });
    return loaded;
}

// Only reached once a stream's objects exist, so the library is loaded.
const PipewireApi& pipewire() {
    // Precondition: loaded_pipewire() succeeded; the optional is dereferenced without a check.
    return *loaded_pipewire().api;
}

// ---- Owners for the PipeWire objects of one capture --------------------------

struct MainLoopDeleter {
    // The deleters call through the loaded table, so these owners may only hold objects made after
    // a successful load, which run_pipewire_capture_thread checks first.
    void operator()(pw_main_loop* loop) const { pipewire().main_loop_destroy(loop); }
};
struct ContextDeleter {
    void operator()(pw_context* context) const { pipewire().context_destroy(context); }
};
struct CoreDeleter {
    void operator()(pw_core* core) const { pipewire().core_disconnect(core); }
};
struct StreamDeleter {
    void operator()(pw_stream* stream) const { pipewire().stream_destroy(stream); }
};
using MainLoopPtr = std::unique_ptr<pw_main_loop, MainLoopDeleter>;
using ContextPtr = std::unique_ptr<pw_context, ContextDeleter>;
using CorePtr = std::unique_ptr<pw_core, CoreDeleter>;
using StreamPtr = std::unique_ptr<pw_stream, StreamDeleter>;

// A listener removed from its stream before the stream goes.
class ListenerHook {
  public:
    // Zeroed so the hook starts unlinked; remove() unlinks it only once get() has been handed out
    // for add_listener.
    ListenerHook() { spa_zero(hook_); }
    ~ListenerHook() { remove(); }
    ListenerHook(const ListenerHook&) = delete;
    ListenerHook& operator=(const ListenerHook&) = delete;
    spa_hook* get() {
        added_ = true;
        return &hook_;
    }
    // A second call does nothing, so the explicit remove before the stream goes and the later
    // destructor do not unlink twice.
    void remove() {
        if (added_) spa_hook_remove(&hook_);
        added_ = false;
    }

  private:
    spa_hook hook_;
    bool added_ = false;
};

// A read-only mapping of a buffer's descriptor, undone with its holder.
class FdMapping {
  public:
    FdMapping() = default;
    FdMapping(const FdMapping&) = delete;
    FdMapping& operator=(const FdMapping&) = delete;
    // Moving hands over the mapping itself, so the mapped bytes stay where they are, and spans
    // into them stay valid when a vector of mappings grows.
    FdMapping(FdMapping&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          length_(std::exchange(other.length_, 0)),
          data_(std::exchange(other.data_, nullptr)) {}
    ~FdMapping() {
        if (base_) munmap(base_, length_);
    }
    // `size` bytes of `fd` from `offset`; the kernel wants a page-aligned
    // start, so the mapping begins at the page holding `offset`.
    static std::optional<FdMapping> map(int fd, std::uint64_t offset, std::uint64_t size,
                                        int& error) {
        // Example with 4096-byte pages: offset 5000 maps from 4096, the length grows by 904, and
        // data() points 904 bytes past the base.
        const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const std::uint64_t aligned = offset - offset % page;
        FdMapping mapping;
        mapping.length_ = size + (offset - aligned);
        void* base =
            mmap(nullptr, mapping.length_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(aligned));
        // errno is kept for the caller's trace line; the empty mapping's destructor has nothing to
        // unmap.
        if (base == MAP_FAILED) {
            error = errno;
            return std::nullopt;
        }
        mapping.base_ = base;
        mapping.data_ = static_cast<const std::uint8_t*>(base) + (offset - aligned);
        return mapping;
    }
    const std::uint8_t* data() const { return data_; }

  private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
    const std::uint8_t* data_ = nullptr;
};

// ---- Trace ---------------------------------------------------------------------

bool trace_enabled() {
    // The environment is read once per process; setting the variable later in the run has no
    // effect.
    static const bool enabled = environment_value("VINDARA_PIPEWIRE_TRACE").has_value();
    return enabled;
}

template <typename... Parts>
void trace(const Parts&... parts) {
    if (!trace_enabled()) return;
    std::string line;
    auto append = [&line](const auto& part) {
        using Part = std::decay_t<decltype(part)>;
        // Numbers go through to_string, except char, which is appended as a character; bool counts
        // as arithmetic and prints as 1 or 0.
        if constexpr (std::is_arithmetic_v<Part> && !std::is_same_v<Part, char>) {
            line += std::to_string(part);
        } else {
            line += part;
        }
    };
    (append(parts), ...);
    pipewire_trace(line);
}

const spa_pod_prop* find_prop(const spa_pod* pod, std::uint32_t key) {
    // The search starts at the pod's first property; this trace line is written directly with
    // fprintf, not through pipewire_trace.
    const spa_pod_prop* property = spa_pod_find_prop(pod, nullptr, key);
    if (trace_enabled()) {
        std::fprintf(stderr, "[pipewire] find_prop(%u) -> %s\n", key, property ? "hit" : "null");
    }
    return property;
}

const char* data_type_name(std::uint32_t type) {
    switch (type) {
        case SPA_DATA_MemPtr:
            return "MemPtr";
        case SPA_DATA_MemFd:
            return "MemFd";
        case SPA_DATA_DmaBuf:
            return "DmaBuf";
        case SPA_DATA_MemId:
            return "MemId";
        default:
            return "Invalid";
    }
}

std::string state_name(pw_stream_state state, const char* error) {
    switch (state) {
        case PW_STREAM_STATE_UNCONNECTED:
            return "Unconnected";
        case PW_STREAM_STATE_CONNECTING:
            return "Connecting";
        case PW_STREAM_STATE_PAUSED:
            return "Paused";
        case PW_STREAM_STATE_STREAMING:
            return "Streaming";
        case PW_STREAM_STATE_ERROR:
            break;
    }
    // The error state, and any value outside the listed states, reach this text, which carries the
    // producer's message when there is one.
    return std::string("Error(") + (error ? error : "") + ")";
}

// ---- The stream ---------------------------------------------------------------

struct NegotiatedFormat {
    // Empty until the first usable format param; width and height stay 0 until a size is read, and
    // process skips buffers until both are known.
    std::optional<PixelFormat> format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Shared by the loop thread (state and format callbacks) and, because of
// PW_STREAM_FLAG_RT_PROCESS, PipeWire's processing thread (process callback).
struct CaptureStream {
    // The stream that the callbacks activate and dequeue from; it is owned by
    // run_pipewire_capture_thread's StreamPtr, not by this struct.
    pw_stream* stream = nullptr;
    Sender<PipewireMessage> sender;
    // Guards negotiated, which the format callback writes on the loop thread and the process
    // callback reads on the processing thread.
    std::mutex mutex;
    NegotiatedFormat negotiated;
    // Counts every dequeued buffer for trace lines; only the process callback changes it.
    std::uint64_t buffer_count = 0;
};

void on_stream_state_changed(void* data, pw_stream_state old_state, pw_stream_state new_state,
                             const char* error) {
    auto* capture = static_cast<CaptureStream*>(data);
    trace("state ", state_name(old_state, nullptr), " -> ", state_name(new_state, error));
    // Only the move to Paused activates the stream; every other change is traced and left alone.
    if (new_state != PW_STREAM_STATE_PAUSED) return;
    trace("paused, node ", pipewire().stream_get_node_id(capture->stream));
    // Activating at Paused is what starts buffers flowing; the result only goes to the trace.
    const int result = pipewire().stream_set_active(capture->stream, true);
    trace("set_active -> ", result < 0 ? std::string(spa_strerror(result)) : "ok");
}

void on_stream_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* capture = static_cast<CaptureStream*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    trace("configured format param");

    // Traced only: spa_pod_get_values yields the first value of a choice, and the modifier does
    // not change how buffers are read.
    if (const spa_pod_prop* modifier = find_prop(param, SPA_FORMAT_VIDEO_modifier)) {
        std::uint32_t count = 0;
        std::uint32_t choice = 0;
        const spa_pod* value = spa_pod_get_values(&modifier->value, &count, &choice);
        std::int64_t modifier_value = 0;
        spa_pod_get_long(value, &modifier_value);
        trace("modifier negotiated: yes, value ", modifier_value);
    } else {
        trace("modifier negotiated: no");
    }

    // Sent on every format change, before the format is read: without it the
    // producer may hand out memory we cannot read.
    std::vector<std::uint8_t> buffers = build_buffers_param();
    // An empty vector means the pod did not fit its builder; the format is still recorded, just
    // without the buffer request.
    if (!buffers.empty()) {
        trace("requesting shared memory via update_params");
        const spa_pod* params[] = {reinterpret_cast<const spa_pod*>(buffers.data())};
        const int result = pipewire().stream_update_params(capture->stream, params, 1);
        if (result < 0) trace("buffers param rejected: ", spa_strerror(result));
    }

    const std::optional<PixelFormat> format = read_video_format(param);
    // A format that cannot be converted, or none at all, leaves the earlier negotiated values in
    // place.
    if (!format) return;
    trace("format ", pixel_format_name(*format));
    const auto size = read_video_size(param);
    std::lock_guard lock(capture->mutex);
    capture->negotiated.format = format;
    // Without a size the previous width and height are kept; these may still be 0, in which case
    // process keeps skipping.
    if (size) {
        capture->negotiated.width = size->first;
        capture->negotiated.height = size->second;
    }
}

// Empty buffers (a producer may send one for a cursor move alone) and
// corrupted ones carry no frame; they are skipped rather than failed.
bool buffer_carries_frame(const spa_buffer* buffer) {
    // Only the first data entry's chunk is checked; a zero size or the corrupted flag there skips
    // the whole buffer.
    if (!buffer || buffer->n_datas == 0 || !buffer->datas) return false;
    const spa_chunk* chunk = buffer->datas[0].chunk;
    return chunk && chunk->size != 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
}

std::optional<std::vector<std::uint8_t>> read_buffer(std::uint64_t count, const spa_buffer* buffer,
                                                     PixelFormat format, std::uint32_t width,
                                                     std::uint32_t height) {
    // The mappings live until this function returns, so the plane spans into them stay valid
    // through pack_frame_planes, which copies the bytes out.
    std::vector<FdMapping> mappings;
    std::vector<FramePlane> planes;
    for (std::uint32_t index = 0; index < buffer->n_datas; ++index) {
        const spa_data& data = buffer->datas[index];
        trace("process: buffer dequeued #", count, " type=", data_type_name(data.type),
              " flags=", data.flags, " maxsize=", data.maxsize, " fd=", data.fd);
        // An entry without a chunk fails the whole buffer instead of being skipped, since the
        // planes must line up with the format's planes.
        if (!data.chunk) return std::nullopt;
        FramePlane plane;
        plane.chunk_offset = data.chunk->offset;
        plane.chunk_size = data.chunk->size;
        plane.chunk_stride = data.chunk->stride;
        // Memory that PipeWire already mapped (the stream is connected with
        // PW_STREAM_FLAG_MAP_BUFFERS) is read in place, and maxsize bounds the span.
        if (data.data) {
            trace("chunk memory slice=", data.maxsize, " chunk=", data.chunk->size);
            plane.memory = {static_cast<const std::uint8_t*>(data.data), data.maxsize};
        } else if (data.fd < 0) {
            trace("chunk has neither memory nor an fd");
            return std::nullopt;
        } else {
            trace("chunk size=", data.chunk->size, " offset=", data.chunk->offset,
                  " stride=", data.chunk->stride, " type=", data_type_name(data.type),
                  " flags=", data.flags, " | raw maxsize=", data.maxsize, " fd=", data.fd,
                  " rawtype=", data.type);
            // A zero-length entry cannot be mapped and is refused before mmap is called.
            if (data.maxsize == 0) return std::nullopt;
            // The plane's memory starts at the map offset; the chunk offset
            // is counted from there.
            int error = 0;
            auto mapping =
                FdMapping::map(static_cast<int>(data.fd), data.mapoffset, data.maxsize, error);
            if (!mapping) {
                trace("mmap of a ", data.maxsize, " byte fd failed: ", std::strerror(error));
                return std::nullopt;
            }
            trace("mapped ", data.maxsize, " bytes from a shared fd");
            plane.memory = {mapping->data(), data.maxsize};
            mappings.push_back(std::move(*mapping));
        }
        planes.push_back(plane);
    }
    // pack_frame_planes checks each plane's rows against its chunk and its memory, and gives none
    // if any row falls outside.
    return pack_frame_planes(format, width, height, planes);
}

void on_stream_process(void* data) {
    auto* capture = static_cast<CaptureStream*>(data);
    trace("process callback invoked");
    // Copied under the lock, and the lock is released before buffers are read, so the format
    // callback never waits on a frame copy.
    NegotiatedFormat negotiated;
    {
        std::lock_guard lock(capture->mutex);
        negotiated = capture->negotiated;
    }
    if (!negotiated.format) {
        trace("process: no negotiated format yet");
        return;
    }
    if (negotiated.width == 0 || negotiated.height == 0) {
        trace("process: no size negotiated yet (", negotiated.width, "x", negotiated.height, ")");
        return;
    }

    std::optional<std::vector<std::uint8_t>> frame;
    bool frame_seen = false;
    bool dequeued = false;
    // Every queued buffer is taken and given back in the same pass, so no buffer is held past this
    // callback.
    while (pw_buffer* buffer = pipewire().stream_dequeue_buffer(capture->stream)) {
        dequeued = true;
        const std::uint64_t count = ++capture->buffer_count;
        const spa_buffer* spa = buffer->buffer;
        trace("process: buffer #", count, " has ", spa && spa->datas ? spa->n_datas : 0,
              " data planes");
        if (buffer_carries_frame(spa)) {
            frame_seen = true;
            // The newest readable buffer wins.
            if (auto bytes = read_buffer(count, spa, *negotiated.format, negotiated.width,
                                         negotiated.height)) {
                frame = std::move(bytes);
            }
        }
        pipewire().stream_queue_buffer(capture->stream, buffer);
    }
    if (!dequeued) trace("process: no buffer was available");
    // Only empty or corrupted buffers, or none at all: nothing is sent, and a later process call
    // may still bring a frame.
    if (!frame_seen) return;
    // Each call that read a frame sends it, tagged with the format and size that were in force
    // when it was read.
    if (frame) {
        capture->sender.send(PipewireFrame{std::move(*frame), negotiated.width, negotiated.height,
                                           *negotiated.format});
    } else {
        trace("the compositor handed back a buffer that cannot be read on the CPU");
        // Buffers carried a frame but none could be read, such as an entry with neither mapped
        // memory nor an fd, a failed mmap, or rows that overrun their chunk.
        capture->sender.send(PipewireError{PipewireFailure::UnreadableBuffers});
    }
}

// Built once before any stream exists; version tells PipeWire which event members this table
// fills.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_stream_state_changed;
    events.param_changed = on_stream_param_changed;
    events.process = on_stream_process;
    return events;
}();

// The builder's bytes as one pod, or nothing when they did not fit.
std::vector<std::uint8_t> finish_pod(std::vector<std::uint8_t> buffer,
                                     const spa_pod_builder& builder, const spa_pod* pod) {
    // The builder keeps counting past the end of its memory when it runs out, so an offset beyond
    // the vector means the pod was cut short; otherwise the vector is trimmed to the pod's size.
    if (!pod || builder.state.offset > buffer.size()) return {};
    buffer.resize(SPA_POD_SIZE(pod));
    return buffer;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_spa_buffer(const spa_buffer* buffer,
                                                         PixelFormat format, std::uint32_t width,
                                                         std::uint32_t height) {
    // The same reading as the process callback, with buffer number 0 in trace lines and nothing
    // sent.
    if (!buffer_carries_frame(buffer)) return std::nullopt;
    return read_buffer(0, buffer, format, width, height);
}

void pipewire_trace(std::string_view text) {
    if (!trace_enabled()) return;
    std::string line = "[pipewire] ";
    line += text;
    line += '\n';
    // One fwrite per line, so lines from the loop thread and the processing thread do not
    // interleave within a line.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint32_t parse_memory_mask(const std::optional<std::string>& value) {
    // The default keeps only the MemPtr and MemFd bits. Examples: "12" gives 12 and "+4" gives 4;
    // "0x4", "-1", "+" and anything too large for 32 bits fall back to the default. "0" is taken
    // as an empty mask.
    constexpr std::uint32_t kSharedMemory = (1u << SPA_DATA_MemPtr) | (1u << SPA_DATA_MemFd);
    if (!value || value->empty() || !is_valid_utf8(*value)) return kSharedMemory;
    std::string_view digits = *value;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return kSharedMemory;
    for (char c : digits) {
        if (c < '0' || c > '9') return kSharedMemory;
    }
    std::uint32_t mask = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask);
    // from_chars reports a value above the 32-bit range as an error, which also falls back to the
    // default.
    if (error != std::errc() || end != digits.data() + digits.size()) return kSharedMemory;
    return mask;
}

std::vector<std::uint8_t> build_enum_format_param() {
    std::vector<std::uint8_t> buffer(1024);
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // Media type and subtype are plain ids: PipeWire's format parser refuses
    // a choice there.
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, SPA_POD_PROP_FLAG_READONLY);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, SPA_POD_PROP_FLAG_READONLY);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);

    // Every layout the converters read; the packed ones a compositor offers
    // first.
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, SPA_POD_PROP_FLAG_READONLY);
    spa_pod_frame formats{};
    spa_pod_builder_push_choice(&builder, &formats, SPA_CHOICE_Enum, 0);
    // SPA reads an Enum choice's first value as the default, so BGRx appears once as the default
    // and again among the alternatives.
    for (std::uint32_t format :
         {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
          SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_RGB,
          SPA_VIDEO_FORMAT_BGR, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_NV21,
          SPA_VIDEO_FORMAT_I420}) {
        spa_pod_builder_id(&builder, format);
    }
    spa_pod_builder_pop(&builder, &formats);

    if (auto linear = environment_value("VINDARA_PIPEWIRE_ANNOUNCE_LINEAR");
        linear && is_valid_utf8(*linear)) {
        pipewire_trace("announcing LINEAR modifier as mandatory");
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_frame modifiers{};
        spa_pod_builder_push_choice(&builder, &modifiers, SPA_CHOICE_Enum, 0);
        // Again the default and then the one alternative, so the only modifier offered is the one
        // written here.
        spa_pod_builder_long(&builder, 0);  // DRM_FORMAT_MOD_LINEAR
        spa_pod_builder_long(&builder, 0);
        spa_pod_builder_pop(&builder, &modifiers);
    }
    auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
    return finish_pod(std::move(buffer), builder, pod);
}

std::vector<std::uint8_t> build_buffers_param() {
    std::vector<std::uint8_t> buffer(512);
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);

    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_frame count{};
    // Range choices are default, minimum and maximum: 8 buffers preferred, between 2 and 8
    // allowed.
    spa_pod_builder_push_choice(&builder, &count, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&builder, 8);
    spa_pod_builder_int(&builder, 2);
    spa_pod_builder_int(&builder, 8);
    spa_pod_builder_pop(&builder, &count);

    // One block for a packed frame; a producer may hand a YUV frame's planes
    // in blocks of their own.
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_blocks, 0);
    spa_pod_frame blocks{};
    spa_pod_builder_push_choice(&builder, &blocks, SPA_CHOICE_Range, 0);
    // One block preferred, from 1 to 4 allowed.
    spa_pod_builder_int(&builder, 1);
    spa_pod_builder_int(&builder, 1);
    spa_pod_builder_int(&builder, 4);
    spa_pod_builder_pop(&builder, &blocks);

    const std::uint32_t mask = parse_memory_mask(environment_value("VINDARA_PIPEWIRE_MEMMASK"));
    pipewire_trace("requesting memory mask " + std::to_string(mask));
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_frame types{};
    spa_pod_builder_push_choice(&builder, &types, SPA_CHOICE_Flags, 0);
    // The default comes first, then the allowed flags; a mask with its top bit set becomes a
    // negative int32 with the same bits.
    spa_pod_builder_int(&builder, static_cast<std::int32_t>(mask));
    spa_pod_builder_int(&builder, static_cast<std::int32_t>(mask));
    spa_pod_builder_pop(&builder, &types);

    auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
    return finish_pod(std::move(buffer), builder, pod);
}

std::optional<std::uint32_t> read_pod_id_value(const spa_pod_prop* property) {
    if (!property) return std::nullopt;
    const spa_pod* value = &property->value;
    if (spa_pod_is_id(value)) {
        std::uint32_t id = 0;
        spa_pod_get_id(value, &id);
        trace("prop_to_id -> ", id);
        return id;
    }
    if (spa_pod_is_choice(value)) {
        // A choice is read by its first value, the default that SPA puts first.
        const spa_pod* child = SPA_POD_CHOICE_CHILD(value);
        // The child's size is the size of one value; a choice with no values, or with values too
        // small for an id, is refused before memcpy reads 4 bytes.
        if (SPA_POD_CHOICE_N_VALUES(value) < 1 || child->size < sizeof(std::uint32_t)) {
            trace("prop_to_id: unexpected kind ", SPA_TYPE_Choice);
            return std::nullopt;
        }
        std::uint32_t id = 0;
        std::memcpy(&id, SPA_POD_BODY_CONST(child), sizeof id);
        trace("prop_to_id -> ", id);
        return id;
    }
    trace("prop_to_id: unexpected kind ", SPA_POD_TYPE(value));
    return std::nullopt;
}

std::optional<PixelFormat> read_video_format(const spa_pod* format) {
    const spa_pod_prop* property = find_prop(format, SPA_FORMAT_VIDEO_format);
    if (!property) return std::nullopt;
    const auto id = read_pod_id_value(property);
    if (!id) return std::nullopt;
    return pixel_format_from_spa(*id);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_video_size(const spa_pod* format) {
    const spa_pod_prop* property = find_prop(format, SPA_FORMAT_VIDEO_size);
    if (!property) return std::nullopt;
    const spa_pod* value = &property->value;
    // A choice of rectangles is read by its first value; a fixed rectangle is read as it is.
    if (spa_pod_is_choice(value) && SPA_POD_CHOICE_VALUE_TYPE(value) == SPA_TYPE_Rectangle &&
        SPA_POD_CHOICE_N_VALUES(value) >= 1) {
        value = SPA_POD_CHOICE_CHILD(value);
    }
    spa_rectangle size{};
    if (spa_pod_get_rectangle(value, &size) < 0) {
        trace("size prop has unexpected kind ", SPA_POD_TYPE(value));
        return std::nullopt;
    }
    // A zero dimension counts as no size, so process keeps waiting for a real one.
    if (size.width == 0 || size.height == 0) return std::nullopt;
    trace("size negotiated ", size.width, "x", size.height);
    return std::pair{size.width, size.height};
}

void run_pipewire_capture_thread(std::uint32_t node_id, Sender<PipewireMessage> sender,
                                 std::shared_ptr<std::atomic<bool>> stop,
                                 std::chrono::milliseconds deadline) {
    // A library that cannot be loaded ends the thread without a message, as
    // a daemon that cannot be reached does.
    const LoadedPipewire& loaded = loaded_pipewire();
    if (!loaded.api) {
        trace(loaded.problem);
        return;
    }
    const PipewireApi& api = *loaded.api;

    // Each object is owned as soon as it exists, so any early return below tears down what was
    // built, in reverse order of creation.
    MainLoopPtr loop(api.main_loop_new(nullptr));
    if (!loop) return;
    ContextPtr context(api.context_new(api.main_loop_get_loop(loop.get()), nullptr, 0));
    if (!context) return;
    CorePtr core(api.context_connect(context.get(), nullptr, 0));
    if (!core) return;

    pw_properties* properties =
        api.properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                           PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    // The target node is set in the stream's properties as well as passed to stream_connect below.
    api.properties_setf(properties, PW_KEY_NODE_ID, "%u", node_id);
    // pw_stream_new takes the properties, also when it fails.
    StreamPtr stream(api.stream_new(core.get(), "vindara-screencast", properties));
    if (!stream) return;

    // The offer's bytes must stay alive while stream_connect reads them; the vector lives to the
    // end of the function.
    const std::vector<std::uint8_t> offer = build_enum_format_param();
    if (offer.empty()) return;

    // capture and listener are declared after the stream, so when they leave scope they go before
    // it; the explicit resets at the end change that order on the normal path.
    CaptureStream capture;
    capture.stream = stream.get();
    capture.sender = std::move(sender);
    ListenerHook listener;
    api.stream_add_listener(stream.get(), listener.get(), &kStreamEvents, &capture);
    const spa_pod* params[] = {reinterpret_cast<const spa_pod*>(offer.data())};
    // AUTOCONNECT links to the node, MAP_BUFFERS has PipeWire map buffer memory into data.data,
    // and RT_PROCESS runs process on the processing thread, which is why CaptureStream holds a
    // mutex.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (api.stream_connect(stream.get(), PW_DIRECTION_INPUT, node_id, flags, params, 1) < 0) {
        return;
    }
    trace("connected to node ", node_id);

    const auto end = std::chrono::steady_clock::now() + deadline;
    pw_loop* inner = api.main_loop_get_loop(loop.get());
    // Each iteration waits at most 20 ms, which bounds how late a stop request or the deadline is
    // noticed. Each iterate is wrapped in enter and leave on this thread.
    while (!stop->load() && std::chrono::steady_clock::now() < end) {
        pw_loop_enter(inner);
        const int result = pw_loop_iterate(inner, 20);
        pw_loop_leave(inner);
        // A loop error ends the capture early without a message of its own.
        if (result < 0) break;
    }
    // Stop the processing thread from calling in before anything it uses goes.
    api.stream_disconnect(stream.get());
    // Sent only when time ran out, so a stop request before the deadline ends quietly. It comes
    // after the disconnect, so no frame can follow the error.
    if (std::chrono::steady_clock::now() >= end) {
        trace("deadline reached without a frame");
        capture.sender.send(PipewireError{PipewireFailure::NoFrameInTime});
    }
    // The hook is unlinked first, then the stream is destroyed while capture, which its callbacks
    // point at, still exists; left to scope, capture would go before the stream. The rest follows
    // in dependency order.
    listener.remove();
    stream.reset();
    core.reset();
    context.reset();
    loop.reset();
}

}  // namespace vindara
