/*
 * Implements RAII holders for GLib and GTK resources: a signal connection that disconnects itself,
 * a window held by reference, main-loop sources that own their C++ callback, and a file
 * descriptor. SignalConnection keeps its state on the heap, so the pointer given to the weak ref
 * stays valid when the connection moves.
 */
#include "utilities/glib_ptr.h"

#include <glib-unix.h>

#include <gtk/gtk.h>
#include <unistd.h>

namespace vindara {

void GDeleter<GskRenderNode>::operator()(GskRenderNode* p) const {
    gsk_render_node_unref(p);
}

struct SignalConnection::State {
    GObject* instance = nullptr;
    gulong handler_id = 0;

    // The object is being finalized, so a later disconnect must neither disconnect the handler nor
    // remove the weak ref.
    static void on_finalized(gpointer data, GObject*) {
        static_cast<State*>(data)->instance = nullptr;
    }
};

SignalConnection::SignalConnection() = default;

SignalConnection::SignalConnection(gpointer instance, gulong handler_id)
    : state_(std::make_unique<State>()) {
    state_->instance = G_OBJECT(instance);
    state_->handler_id = handler_id;
    // GLib holds state_.get(); a move transfers the unique_ptr without changing that address.
    g_object_weak_ref(state_->instance, &State::on_finalized, state_.get());
}

SignalConnection::SignalConnection(SignalConnection&&) noexcept = default;

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
        // The current connection is dropped before other's is taken over.
        disconnect();
        state_ = std::move(other.state_);
    }
    return *this;
}

SignalConnection::~SignalConnection() {
    disconnect();
}

void SignalConnection::disconnect() {
    if (!state_) return;
    if (state_->instance) {
        if (state_->handler_id &&
            g_signal_handler_is_connected(state_->instance, state_->handler_id))
            g_signal_handler_disconnect(state_->instance, state_->handler_id);
        // Removing the weak ref keeps on_finalized from writing into State after it is freed.
        g_object_weak_unref(state_->instance, &State::on_finalized, state_.get());
    }
    state_.reset();
}

bool SignalConnection::connected() const {
    // A default-constructed or moved-from connection has no state and reports false.
    return state_ && state_->instance &&
           g_signal_handler_is_connected(state_->instance, state_->handler_id);
}

OwnedWindow OwnedWindow::adopt(GtkWindow* window) {
    OwnedWindow result;
    // The extra reference keeps the GtkWindow object valid even after GTK destroys the window,
    // until reset drops it.
    if (window) result.window_ = GTK_WINDOW(g_object_ref(window));
    return result;
}

void OwnedWindow::reset() {
    if (auto* old = std::exchange(window_, nullptr)) {
        // A no-op for a window the user or GTK destroyed already.
        gtk_window_destroy(old);
        // This drops the reference that adopt took.
        g_object_unref(old);
    }
}

namespace {

gboolean run_source_callback(gpointer data) {
    auto* callback = static_cast<SourceCallback*>(data);
    return (*callback)() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_source_callback(gpointer data) {
    // GLib calls this when the source is destroyed, and it frees the callback's std::function.
    std::unique_ptr<SourceCallback> owned(static_cast<SourceCallback*>(data));
}

SourceHandle attach(GSource* source, SourceCallback callback, GMainContext* context) {
    auto owned = std::make_unique<SourceCallback>(std::move(callback));
    g_source_set_callback(source, run_source_callback, owned.release(), free_source_callback);
    g_source_attach(source, context);
    // The attached context holds its own reference, and the creation reference passes to the
    // handle.
    return SourceHandle::adopt(source);
}

}  // namespace

SourceHandle add_timeout(guint interval_ms, SourceCallback callback, GMainContext* context) {
    return attach(g_timeout_source_new(interval_ms), std::move(callback), context);
}

void add_self_owned_timeout(guint interval_ms, SourceCallback callback, GMainContext* context) {
    auto owned = std::make_unique<SourceCallback>(std::move(callback));
    GSource* source = g_timeout_source_new(interval_ms);
    g_source_set_callback(source, run_source_callback, owned.release(), free_source_callback);
    g_source_attach(source, context);
    // Only the context's reference remains, so the source lives until its callback returns false
    // or the context removes it.
    g_source_unref(source);
}

SourceHandle add_idle(SourceCallback callback, GMainContext* context) {
    return attach(g_idle_source_new(), std::move(callback), context);
}

SourceHandle add_unix_signal(int signum, SourceCallback callback, GMainContext* context) {
    return attach(g_unix_signal_source_new(signum), std::move(callback), context);
}

void UniqueFd::reset(int fd) {
    // Resetting to the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace vindara
