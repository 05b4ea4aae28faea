/*
 * Reads clipboard data in two asynchronous steps: GDK's read yields an input stream in the chosen
 * format, then a splice copies it into a growable memory stream. Both callbacks share a ReadState
 * that lives on the caller's stack, and either one may end the read by setting done.
 * read_clipboard runs the default main context until then; on timeout it cancels and waits for the
 * callbacks to finish before returning. clipboard_mime_types needs no waiting, since it reads the
 * formats the clipboard already advertises.
 */
#include "support/clipboard_reading.h"

#include <gtk/gtk.h>

#include "utilities/glib_ptr.h"

namespace vindara::testing {

namespace {

// One cancellable serves both steps, so a single cancel stops whichever step is running. result is
// set only once a stream arrives, and it is reset if the copy fails, so done with no result means
// failure.
struct ReadState {
    bool done = false;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    std::optional<ClipboardData> result;
    GObjectPtr<GOutputStream> sink;
};

void on_spliced(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<ReadState*>(data);
    GErrorHolder error;
    const gssize size = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, error.out());
    // A negative size means the splice failed, for instance after cancellation.
    if (size >= 0) {
        auto* memory = G_MEMORY_OUTPUT_STREAM(state->sink.get());
        const auto* begin =
            static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(memory));
        // The bytes are copied out because the sink belongs to the state, not to the result.
        state->result->bytes.assign(begin, begin + g_memory_output_stream_get_data_size(memory));
    } else {
        state->result.reset();
    }
    state->done = true;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<ReadState*>(data);
    GErrorHolder error;
    const char* mime_type = nullptr;
    auto stream = GObjectPtr<GInputStream>::adopt(
        gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, &mime_type, error.out()));
    // On failure result stays empty, but done must still be set or the caller would wait out its
    // whole timeout.
    if (!stream) {
        state->done = true;
        return;
    }
    // Records the type GDK chose among those offered, before the copy starts.
    state->result = ClipboardData{mime_type ? mime_type : "", {}};
    state->sink = GObjectPtr<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
    // Closing both streams when the copy ends releases the clipboard stream and completes the sink
    // before its data is read.
    g_output_stream_splice_async(
        state->sink.get(), stream.get(),
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                              G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, state->cancellable.get(), on_spliced, state);
}

}  // namespace

bool iterate_main_context_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Iterates without blocking, so the deadline is checked between iterations, and an idle
        // context sleeps 1 ms instead of spinning. With a zero timeout nothing is iterated and
        // done is only checked.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return done();
}

std::optional<ClipboardData> read_clipboard(const std::string& mime_type,
                                            std::chrono::milliseconds timeout) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    ReadState state;
    const char* mime_types[] = {mime_type.c_str(), nullptr};
    gdk_clipboard_read_async(gdk_display_get_clipboard(display), mime_types, G_PRIORITY_DEFAULT,
                             state.cancellable.get(), on_read, &state);
    // Returns result even when it is empty: a failed read sets done early rather than running into
    // the timeout.
    if (iterate_main_context_until([&] { return state.done; }, timeout)) return state.result;
    // The callbacks hold a pointer to `state`: cancel, and let them run out
    // before it goes away.
    g_cancellable_cancel(state.cancellable.get());
    // g_error aborts the process, because returning would leave the callbacks pointing at a dead
    // stack frame.
    if (!iterate_main_context_until([&] { return state.done; }, std::chrono::seconds(5)))
        g_error("clipboard read of %s could not be cancelled", mime_type.c_str());
    return std::nullopt;
}

std::vector<std::string> clipboard_mime_types() {
    std::vector<std::string> types;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return types;
    // The formats belong to the clipboard and are not freed here.
    GdkContentFormats* formats = gdk_clipboard_get_formats(gdk_display_get_clipboard(display));
    gsize count = 0;
    const char* const* mime_types = gdk_content_formats_get_mime_types(formats, &count);
    for (gsize i = 0; i < count; ++i) types.emplace_back(mime_types[i]);
    return types;
}

}  // namespace vindara::testing
