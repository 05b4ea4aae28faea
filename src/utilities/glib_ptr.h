#pragma once
// Owners for GLib-family resources. Every GObject, GVariant, GError, g_free
// string and GSource is held by one of these from the moment it is created.
// Raw pointers never convert implicitly: adopt() takes a (transfer full)
// reference, retain() adds one.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Only named here; the owner below is defined where GTK is included, so this
// header stays free of GTK for the code that has no display.
typedef struct _GtkWindow GtkWindow;
typedef struct _GskRenderNode GskRenderNode;

namespace vindara {

// ---- GObject references -------------------------------------------------

template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}

    // Takes over a reference the caller owns, e.g. from g_object_new or a
    // (transfer full) return. A floating reference is sunk.
    [[nodiscard]] static GObjectPtr adopt(T* object) {
        GObjectPtr result;
        if (object && g_object_is_floating(object)) g_object_ref_sink(object);
        result.object_ = object;
        return result;
    }
    // Adds a reference of our own, e.g. to a (transfer none) return that must
    // outlive the call.
    [[nodiscard]] static GObjectPtr retain(T* object) {
        GObjectPtr result;
        if (object) g_object_ref_sink(object);
        result.object_ = object;
        return result;
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* old = std::exchange(object_, nullptr)) g_object_unref(old);
    }
    // Hands the reference to the caller (for a (transfer full) parameter).
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const GObjectPtr& other) const { return object_ == other.object_; }

  private:
    T* object_ = nullptr;
};

// ---- Weak references --------------------------------------------------------

// A reference that does not keep its object alive and reads as null once the
// object is finalized. The GWeakRef lives on the heap, where GLib keeps its
// address, so the holder itself can move.
template <typename T>
class WeakRef {
  public:
    WeakRef() = default;
    explicit WeakRef(T* object) : ref_(std::make_unique<GWeakRef>().release()) {
        g_weak_ref_init(ref_.get(), object);
    }
    WeakRef(WeakRef&&) noexcept = default;
    WeakRef& operator=(WeakRef&&) noexcept = default;
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    // A reference of the caller's own while the object lives; null after.
    [[nodiscard]] GObjectPtr<T> lock() const {
        if (!ref_) return nullptr;
        return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(ref_.get())));
    }
    // The object or null, for the thread that owns it: only that thread
    // drops the other references, so the object outlives the call.
    T* get() const { return lock().get(); }
    explicit operator bool() const { return get() != nullptr; }

  private:
    struct Clear {
        void operator()(GWeakRef* ref) const {
            g_weak_ref_clear(ref);
            std::default_delete<GWeakRef>()(ref);
        }
    };
    std::unique_ptr<GWeakRef, Clear> ref_;
};

// ---- g_free-family memory -----------------------------------------------

template <typename T>
struct GDeleter {
    void operator()(T* p) const { g_free(p); }
};
template <>
struct GDeleter<GError> {
    void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GDeleter<gchar*> {
    void operator()(gchar** p) const { g_strfreev(p); }
};
template <>
struct GDeleter<GVariantIter> {
    void operator()(GVariantIter* p) const { g_variant_iter_free(p); }
};
template <>
struct GDeleter<GKeyFile> {
    void operator()(GKeyFile* p) const { g_key_file_free(p); }
};
template <>
struct GDeleter<GMainLoop> {
    void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};
template <>
struct GDeleter<GMainContext> {
    void operator()(GMainContext* p) const { g_main_context_unref(p); }
};
template <>
struct GDeleter<GBytes> {
    void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct GDeleter<GUri> {
    void operator()(GUri* p) const { g_uri_unref(p); }
};
template <>
struct GDeleter<GDBusNodeInfo> {
    void operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }
};

// Defined where GTK is included.
template <>
struct GDeleter<GskRenderNode> {
    void operator()(GskRenderNode* p) const;
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GDeleter<T>>;

// One reference to a GSK render node.
using RenderNodePtr = GUniquePtr<GskRenderNode>;

// A g_free string; text() is "" for null.
class GCharPtr {
  public:
    GCharPtr() = default;
    [[nodiscard]] static GCharPtr adopt(gchar* text) {
        GCharPtr result;
        result.text_ = text;
        return result;
    }
    GCharPtr(GCharPtr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    GCharPtr& operator=(GCharPtr&& other) noexcept {
        if (this != &other) {
            g_free(text_);
            text_ = std::exchange(other.text_, nullptr);
        }
        return *this;
    }
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    ~GCharPtr() { g_free(text_); }

    const char* get() const { return text_; }
    std::string text() const { return text_ ? std::string(text_) : std::string(); }
    explicit operator bool() const { return text_ != nullptr; }
    // For out-parameters: frees any old text and returns the slot itself, so
    // what the callee writes is owned at once.
    gchar** out() {
        g_free(std::exchange(text_, nullptr));
        return &text_;
    }

  private:
    gchar* text_ = nullptr;
};

// ---- GError --------------------------------------------------------------

// Holds the error an API reports through a GError** out-parameter.
class GErrorHolder {
  public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    GErrorHolder(GErrorHolder&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
    ~GErrorHolder() { reset(); }

    // The slot to pass; it must be empty (GLib requires *error == NULL).
    GError** out() {
        reset();
        return &error_;
    }
    void reset() {
        if (error_) g_error_free(std::exchange(error_, nullptr));
    }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ ? std::string(error_->message) : std::string(); }
    bool matches(GQuark domain, int code) const {
        return error_ && g_error_matches(error_, domain, code);
    }

  private:
    GError* error_ = nullptr;
};

// ---- GVariant ------------------------------------------------------------

class GVariantPtr {
  public:
    GVariantPtr() = default;
    // Takes a (transfer full) reference; a floating one is sunk, so builders'
    // results can be adopted directly too.
    [[nodiscard]] static GVariantPtr adopt(GVariant* value) {
        GVariantPtr result;
        if (value && g_variant_is_floating(value)) g_variant_ref_sink(value);
        result.value_ = value;
        return result;
    }
    [[nodiscard]] static GVariantPtr retain(GVariant* value) {
        GVariantPtr result;
        if (value) g_variant_ref_sink(value);
        result.value_ = value;
        return result;
    }
    GVariantPtr(const GVariantPtr& other) : value_(other.value_) {
        if (value_) g_variant_ref(value_);
    }
    GVariantPtr(GVariantPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    GVariantPtr& operator=(GVariantPtr other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~GVariantPtr() { reset(); }
    void reset() {
        if (auto* old = std::exchange(value_, nullptr)) g_variant_unref(old);
    }
    GVariant* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

  private:
    GVariant* value_ = nullptr;
};

// ---- Signal connections ----------------------------------------------------

// A signal handler connection that is disconnected when this guard goes away,
// unless the object was finalized first (tracked through a weak reference).
class SignalConnection {
  public:
    // Out of line like the rest: a member guard is then possible in a class
    // whose constructor is made where State is incomplete.
    SignalConnection();
    SignalConnection(gpointer instance, gulong handler_id);
    SignalConnection(SignalConnection&&) noexcept;
    // Out of line: State is complete only in glib_ptr.cpp.
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    ~SignalConnection();

    void disconnect();
    bool connected() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// g_signal_connect with a guard.
template <typename Callback>
[[nodiscard]] SignalConnection connect_signal(gpointer instance, const char* signal,
                                              Callback callback, gpointer data) {
    gulong id = g_signal_connect(instance, signal, G_CALLBACK(callback), data);
    return SignalConnection(instance, id);
}

// ---- Top-level windows -------------------------------------------------------

// A GTK top-level window the agent is in charge of: destroyed with
// gtk_window_destroy when the owner goes (GTK keeps top-levels alive in its
// own list, so dropping a reference alone would leave the window up). The
// owner also holds a reference of its own, so the pointer stays valid when
// the user or GTK destroyed the window first; destroying it again is then
// a no-op.
class OwnedWindow {
  public:
    OwnedWindow() = default;
    // Takes charge of a window, typically just made by gtk_window_new.
    [[nodiscard]] static OwnedWindow adopt(GtkWindow* window);
    OwnedWindow(OwnedWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    OwnedWindow& operator=(OwnedWindow&& other) noexcept {
        if (this != &other) {
            reset();
            window_ = std::exchange(other.window_, nullptr);
        }
        return *this;
    }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;
    ~OwnedWindow() { reset(); }

    // Destroys the window now.
    void reset();

    GtkWindow* get() const { return window_; }
    explicit operator bool() const { return window_ != nullptr; }

  private:
    GtkWindow* window_ = nullptr;
};

// ---- Main-loop sources -----------------------------------------------------

// Owns an attached GSource; destroying the holder removes the source from its
// context, so a callback can never run after its owner is gone.
class SourceHandle {
  public:
    SourceHandle() = default;
    [[nodiscard]] static SourceHandle adopt(GSource* source) {
        SourceHandle result;
        result.source_ = source;
        return result;
    }
    SourceHandle(SourceHandle&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
    SourceHandle& operator=(SourceHandle&& other) noexcept {
        if (this != &other) {
            reset();
            source_ = std::exchange(other.source_, nullptr);
        }
        return *this;
    }
    SourceHandle(const SourceHandle&) = delete;
    SourceHandle& operator=(const SourceHandle&) = delete;
    ~SourceHandle() { reset(); }

    void reset() {
        if (auto* old = std::exchange(source_, nullptr)) {
            g_source_destroy(old);
            g_source_unref(old);
        }
    }
    bool active() const { return source_ && !g_source_is_destroyed(source_); }
    GSource* get() const { return source_; }

  private:
    GSource* source_ = nullptr;
};

// The callback returns true to keep the source (G_SOURCE_CONTINUE).
using SourceCallback = std::function<bool()>;

// A timeout on `context` (null: the global default context).
[[nodiscard]] SourceHandle add_timeout(guint interval_ms, SourceCallback callback,
                                       GMainContext* context = nullptr);
// An idle source on `context` (null: the global default context).
[[nodiscard]] SourceHandle add_idle(SourceCallback callback, GMainContext* context = nullptr);
// A timeout on `context` (null: the global default context) that owns its
// callback and ends when the callback returns false; nothing holds it, so it
// may outlive the function that started it (a poller, or work handed to
// another thread's loop: attaching is safe from any thread). Unlike
// g_main_context_invoke it never runs the callback on the calling thread.
void add_self_owned_timeout(guint interval_ms, SourceCallback callback,
                            GMainContext* context = nullptr);
// Runs `callback` on `context` after the process receives `signum` (SIGHUP,
// SIGINT, SIGTERM, SIGUSR1, SIGUSR2 or SIGWINCH), outside the signal handler.
[[nodiscard]] SourceHandle add_unix_signal(int signum, SourceCallback callback,
                                           GMainContext* context = nullptr);

// ---- Plain C resources -----------------------------------------------------

// malloc'ed memory, e.g. xcb replies.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;

// A file descriptor closed on destruction.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    void reset(int fd = -1);
    int get() const { return fd_; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace vindara
