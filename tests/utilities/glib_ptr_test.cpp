/*
 * Tests the RAII holders for GLib and GTK resources: GObject references, weak references, g_free
 * text, GError, GVariant, signal connections, render nodes, windows, main context sources and file
 * descriptors. Most tests watch the real effect through ref counts, a FinalizeWatch weak reference
 * or a counter that a callback or a notify changes. GlibPtrTest makes GLib warnings and criticals
 * fatal, so misuse ends the test. OwnedWindowTest and RenderNodeTest start GTK on a test display,
 * and SourceTest runs a private main context by hand.
 */
#include "utilities/glib_ptr.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_display.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;

// Misuse GLib only warns about (unreffing a dead object, setting a GError
// twice) ends the test instead of scrolling by.
class GlibPtrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GLib's warnings and criticals now abort, so a double unref or a GError set twice fails
        // the test at once.
        g_log_set_always_fatal(
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    }
};

unsigned ref_count(gpointer object) {
    // The count is read straight from the GObject struct, so checking it takes no reference of its
    // own.
    return G_OBJECT(object)->ref_count;
}

// Tells whether the object it watches has been finalized.
class FinalizeWatch {
  public:
    explicit FinalizeWatch(gpointer object) : object_(G_OBJECT(object)) {
        // A weak reference adds no count, so watching does not keep the object alive.
        g_object_weak_ref(object_, &FinalizeWatch::notify, this);
    }
    ~FinalizeWatch() {
        // Once the object is finalized its weak reference is already gone, so it is removed only
        // while the object still lives.
        if (!finalized_) g_object_weak_unref(object_, &FinalizeWatch::notify, this);
    }
    bool finalized() const { return finalized_; }

  private:
    static void notify(gpointer data, GObject*) {
        static_cast<FinalizeWatch*>(data)->finalized_ = true;
    }
    GObject* object_;
    bool finalized_ = false;
};

// ---- GObjectPtr ------------------------------------------------------------

TEST_F(GlibPtrTest, GObjectAdoptTakesTheCallersReferenceAndReleasesItOnce) {
    // g_object_new returns one reference, owned by the caller.
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    FinalizeWatch watch(raw);
    {
        auto object = GObjectPtr<GObject>::adopt(raw);
        EXPECT_EQ(object.get(), raw);
        // adopt takes the caller's reference rather than adding one, so the count stays 1 and the
        // holder's end finalizes the object.
        EXPECT_EQ(ref_count(raw), 1u);
    }
    EXPECT_TRUE(watch.finalized());
}

TEST_F(GlibPtrTest, GObjectRetainAddsAReferenceOfItsOwn) {
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    FinalizeWatch watch(raw);
    {
        auto object = GObjectPtr<GObject>::retain(raw);
        EXPECT_EQ(ref_count(raw), 2u);
        // The count was 2: the one from g_object_new, released here, and the one retain added.
        g_object_unref(raw);  // the lender lets go; ours keeps it alive
        EXPECT_FALSE(watch.finalized());
    }
    EXPECT_TRUE(watch.finalized());
}

TEST_F(GlibPtrTest, GObjectCopiesShareAndMovesTransfer) {
    auto first = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    GObject* raw = first.get();
    FinalizeWatch watch(raw);

    // A copy adds a reference and compares equal to the original.
    GObjectPtr<GObject> copy = first;
    EXPECT_EQ(ref_count(raw), 2u);
    EXPECT_TRUE(copy == first);

    GObjectPtr<GObject> moved = std::move(copy);
    // A move adds no reference and leaves the source empty.
    EXPECT_EQ(ref_count(raw), 2u);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is empty

    moved = moved;  // self-assignment keeps the reference
    EXPECT_EQ(ref_count(raw), 2u);

    GObjectPtr<GObject> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(ref_count(raw), 2u);
    // Assigning nullptr releases the held reference, leaving only first's.
    assigned = nullptr;
    EXPECT_EQ(ref_count(raw), 1u);

    first.reset();
    EXPECT_TRUE(watch.finalized());
    first.reset();  // a second reset is harmless
}

TEST_F(GlibPtrTest, GObjectReleaseHandsTheReferenceBack) {
    auto object = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    // release hands the raw reference back without unreffing, so the caller must unref it, as is
    // done next.
    GObject* raw = object.release();
    EXPECT_FALSE(object);
    EXPECT_EQ(ref_count(raw), 1u);
    g_object_unref(raw);
}

TEST_F(GlibPtrTest, FloatingObjectsAreSunkByAdoptAndRetain) {
    struct Case {
        const char* name;
        GObjectPtr<GObject> (*wrap)(GObject*);
    };
    const Case cases[] = {
        {"adopt", [](GObject* o) { return GObjectPtr<GObject>::adopt(o); }},
        {"retain", [](GObject* o) { return GObjectPtr<GObject>::retain(o); }},
    };
    for (const auto& c : cases) {
        // A GInitiallyUnowned starts with a floating reference.
        GObject* raw = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
        ASSERT_TRUE(g_object_is_floating(raw));
        FinalizeWatch watch(raw);
        {
            auto object = c.wrap(raw);
            EXPECT_FALSE(g_object_is_floating(raw)) << c.name;
            // Both adopt and retain sink the floating reference instead of adding one, so the
            // count is 1 and the holder's end finalizes the object.
            EXPECT_EQ(ref_count(raw), 1u) << c.name;
        }
        EXPECT_TRUE(watch.finalized()) << c.name;
    }
}

TEST_F(GlibPtrTest, NullObjectsAreEmptyHolders) {
    EXPECT_FALSE(GObjectPtr<GObject>::adopt(nullptr));
    EXPECT_FALSE(GObjectPtr<GObject>::retain(nullptr));
    GObjectPtr<GObject> empty = nullptr;
    GObjectPtr<GObject> copy = empty;
    // Null holders copy and compare without touching GLib.
    EXPECT_TRUE(copy == empty);
}

// ---- g_free memory and GError ------------------------------------------------

// ---- WeakRef ----------------------------------------------------------------

TEST_F(GlibPtrTest, WeakRefKeepsNothingAliveAndReadsNullOnceTheObjectIsGone) {
    auto object = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    GObject* raw = object.get();
    FinalizeWatch watch(raw);
    WeakRef<GObject> weak(raw);
    // A weak reference adds no count.
    EXPECT_EQ(ref_count(raw), 1u);
    EXPECT_EQ(weak.get(), raw);
    {
        // lock returns a strong holder while the object lives, adding a reference for as long as
        // the holder exists.
        GObjectPtr<GObject> locked = weak.lock();
        EXPECT_EQ(locked.get(), raw);
        EXPECT_EQ(ref_count(raw), 2u);
    }
    EXPECT_EQ(ref_count(raw), 1u);
    object.reset();
    EXPECT_TRUE(watch.finalized());
    // After finalization the weak reference reads empty and lock gives an empty holder.
    EXPECT_FALSE(weak);
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_FALSE(weak.lock());
}

TEST_F(GlibPtrTest, WeakRefMovesAndOutlivesNothing) {
    auto object = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    WeakRef<GObject> first(object.get());
    WeakRef<GObject> moved(std::move(first));
    EXPECT_EQ(moved.get(), object.get());
    WeakRef<GObject> empty;
    EXPECT_FALSE(empty);
    empty = std::move(moved);
    EXPECT_EQ(empty.get(), object.get());
    // A reference dropped before its object leaves nothing behind that the
    // object's finalization would touch (ASan would see a write to freed memory).
    { WeakRef<GObject> brief(object.get()); }
    object.reset();
    EXPECT_EQ(empty.get(), nullptr);
}

TEST_F(GlibPtrTest, GCharPtrOwnsAdoptedAndOutParameterText) {
    // An empty GCharPtr gives empty text rather than a null pointer.
    EXPECT_EQ(GCharPtr().text(), "");
    EXPECT_FALSE(GCharPtr());
    EXPECT_EQ(GCharPtr::adopt(g_strdup("owned")).text(), "owned");

    // fill plays a C function that writes newly allocated text to a gchar** out-parameter.
    auto fill = [](gchar** slot, const char* text) { *slot = g_strdup(text); };
    GCharPtr text;
    fill(text.out(), "first");
    EXPECT_STREQ(text.get(), "first");
    // A second use frees the first text and owns what was written.
    fill(text.out(), "second");
    EXPECT_EQ(text.text(), "second");

    GCharPtr moved = std::move(text);
    EXPECT_EQ(moved.text(), "second");
    EXPECT_FALSE(text);  // NOLINT(bugprone-use-after-move)
}

TEST_F(GlibPtrTest, GCharPtrTakesAFileReadThroughTheOutParameter) {
    char path[] = "/tmp/vindara-gchar.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "contents", 8), 8);
    close(fd);
    GCharPtr contents;
    gsize length = 0;
    // out() yields the slot g_file_get_contents writes into; the holder frees the text when it
    // goes.
    ASSERT_TRUE(g_file_get_contents(path, contents.out(), &length, nullptr));
    EXPECT_EQ(contents.text(), "contents");
    unlink(path);
}

TEST_F(GlibPtrTest, GErrorHolderReportsAndClearsBetweenUses) {
    GErrorHolder error;
    EXPECT_FALSE(error);
    EXPECT_EQ(error.message(), "");
    gchar* contents = nullptr;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/vindara", &contents, nullptr, error.out()));
    ASSERT_TRUE(error);
    // matches checks both the error domain and the code, so a not-found code from another domain
    // does not match.
    EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
    EXPECT_FALSE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    EXPECT_NE(error.message().find("/nonexistent/vindara"), std::string::npos);

    // Reusing the slot must not trip GLib's "GError set over the top" warning,
    // which this fixture makes fatal.
    EXPECT_FALSE(g_file_get_contents("/nonexistent/other", &contents, nullptr, error.out()));
    EXPECT_NE(error.message().find("/nonexistent/other"), std::string::npos);

    GErrorHolder moved = std::move(error);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(error);  // NOLINT(bugprone-use-after-move)
    moved.reset();
    EXPECT_FALSE(moved);
}

// ---- GVariantPtr ---------------------------------------------------------------

// A variant over caller memory: the notify tells when GLib frees it.
struct WatchedVariant {
    // freed is the notify passed to g_variant_new_from_data, which sets was_freed when GLib lets
    // go of the data.
    static void freed(gpointer data) { *static_cast<bool*>(data) = true; }
    GVariant* make_floating() {
        // value lives in this struct, so the struct must outlive every variant made from it.
        return g_variant_new_from_data(G_VARIANT_TYPE_INT32, &value, sizeof value, TRUE, &freed,
                                       &was_freed);
    }
    gint32 value = 42;
    bool was_freed = false;
};

TEST_F(GlibPtrTest, GVariantAdoptSinksFloatingValuesAndFreesOnce) {
    WatchedVariant watched;
    {
        // adopt sinks the floating variant into one full reference.
        auto value = GVariantPtr::adopt(watched.make_floating());
        EXPECT_FALSE(g_variant_is_floating(value.get()));
        EXPECT_EQ(g_variant_get_int32(value.get()), 42);
        GVariantPtr copy = value;
        // The copy holds its own reference, so resetting the original does not free the data.
        value.reset();
        EXPECT_FALSE(watched.was_freed);
        EXPECT_EQ(g_variant_get_int32(copy.get()), 42);
    }
    EXPECT_TRUE(watched.was_freed);
}

TEST_F(GlibPtrTest, GVariantAdoptOfAFullReferenceAddsNothing) {
    WatchedVariant watched;
    // (transfer full), not floating, like the reply of a D-Bus call.
    GVariant* raw = g_variant_ref_sink(watched.make_floating());
    { auto value = GVariantPtr::adopt(raw); }
    EXPECT_TRUE(watched.was_freed);
}

TEST_F(GlibPtrTest, GVariantRetainOutlivesTheLender) {
    WatchedVariant watched;
    GVariant* lent = g_variant_ref_sink(watched.make_floating());
    // retain adds a reference of its own, so the lender's unref leaves the data alive.
    auto value = GVariantPtr::retain(lent);
    g_variant_unref(lent);
    EXPECT_FALSE(watched.was_freed);
    GVariantPtr moved = std::move(value);
    EXPECT_FALSE(value);  // NOLINT(bugprone-use-after-move)
    // Self-assignment must keep the reference, since the next line still reads the value.
    moved = moved;
    EXPECT_EQ(g_variant_get_int32(moved.get()), 42);
    // Assigning an empty holder releases the last reference, which frees the data.
    moved = GVariantPtr();
    EXPECT_TRUE(watched.was_freed);
}

// ---- SignalConnection ------------------------------------------------------------

void count_activation(GSimpleAction*, GVariant*, gpointer data) {
    ++*static_cast<int*>(data);
}

TEST_F(GlibPtrTest, SignalConnectionDisconnectsWhenItGoesAway) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("test", nullptr));
    int calls = 0;
    {
        // connect_signal returns a guard that disconnects the handler when it goes.
        auto connection = connect_signal(action.get(), "activate", &count_activation, &calls);
        EXPECT_TRUE(connection.connected());
        g_action_activate(G_ACTION(action.get()), nullptr);
        EXPECT_EQ(calls, 1);
    }
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(calls, 1);

    // The usual shape: the handler's data and its guard live in one owner,
    // which goes while the object stays. A handler left behind would write
    // into the freed owner (ASan checks).
    struct Owner {
        int calls = 0;
        SignalConnection connection;
    };
    auto owner = std::make_unique<Owner>();
    owner->connection = connect_signal(action.get(), "activate", &count_activation, &owner->calls);
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(owner->calls, 1);
    owner.reset();
    g_action_activate(G_ACTION(action.get()), nullptr);
    // The owner's counter is freed, so only the outer counter, still 1, can be checked.
    EXPECT_EQ(calls, 1);
}

TEST_F(GlibPtrTest, SignalConnectionMovesAndDisconnectsOnDemand) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("test", nullptr));
    int first = 0;
    int second = 0;
    auto connection = connect_signal(action.get(), "activate", &count_activation, &first);
    // Moving hands the connection over and leaves the source not connected.
    SignalConnection moved = std::move(connection);
    EXPECT_FALSE(connection.connected());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.connected());
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(first, 1);

    // Assigning over a live connection ends the old one.
    moved = connect_signal(action.get(), "activate", &count_activation, &second);
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    moved.disconnect();
    // A second disconnect does nothing.
    moved.disconnect();
    EXPECT_FALSE(moved.connected());
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(second, 1);
}

TEST_F(GlibPtrTest, SignalConnectionOutlivesItsObject) {
    int calls = 0;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("test", nullptr));
    auto connection = connect_signal(action.get(), "activate", &count_activation, &calls);
    FinalizeWatch watch(action.get());
    action.reset();
    ASSERT_TRUE(watch.finalized());
    // The guard sees that the object was finalized and reports not connected.
    EXPECT_FALSE(connection.connected());
    // Destroying the guard now must not touch the freed object (ASan checks).
}

TEST_F(GlibPtrTest, SignalConnectionEndsWhenItsObjectIsDisposedButKeptAlive) {
    // What gtk_window_destroy does: dispose runs while others still hold
    // references. The handler's data may be gone after that.
    int calls = 0;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("test", nullptr));
    auto connection = connect_signal(action.get(), "activate", &count_activation, &calls);
    // Dispose runs while the holder keeps the object alive, and the connection ends with it.
    g_object_run_dispose(G_OBJECT(action.get()));
    EXPECT_FALSE(connection.connected());
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(calls, 0);
}

// ---- OwnedWindow --------------------------------------------------------------

class OwnedWindowTest : public GlibPtrTest {
  protected:
    void SetUp() override {
        GlibPtrTest::SetUp();
        // display_ is a member and so is built before SetUp, giving gtk_init_check a display to
        // open.
        ASSERT_TRUE(gtk_init_check());
    }
    testing::TestDisplay display_{320, 240};
};

// GSK knows its node types once GTK has started.
using RenderNodeTest = OwnedWindowTest;

// A texture node holds its texture: the texture's count shows the node going.
TEST_F(RenderNodeTest, PtrReleasesItsOneReference) {
    const std::uint8_t pixel[4] = {1, 2, 3, 255};
    // GUniquePtr frees the bytes; the texture holds its own hold on them.
    GUniquePtr<GBytes> bytes(g_bytes_new(pixel, sizeof pixel));
    auto texture = GObjectPtr<GdkTexture>::adopt(
        gdk_memory_texture_new(1, 1, GDK_MEMORY_DEFAULT, bytes.get(), sizeof pixel));
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 1, 1);
    RenderNodePtr node(gsk_texture_node_new(texture.get(), &bounds));
    ASSERT_TRUE(node);
    // The node holds a reference to the texture, so the texture's count of 2 shows the node alive.
    EXPECT_EQ(ref_count(texture.get()), 2u);
    RenderNodePtr moved = std::move(node);
    // A moved node holder keeps the one node, so the count stays 2.
    EXPECT_EQ(ref_count(texture.get()), 2u);
    moved.reset();
    EXPECT_EQ(ref_count(texture.get()), 1u);
}

// Whether GTK still lists the window among its top-levels (a destroyed one
// is gone from the list even while references keep the object).
bool listed(GtkWindow* window) {
    // The list is not owned by the caller, while each item is a new reference, which adopt takes
    // over and releases.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto item = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
        if (item.get() == G_OBJECT(window)) return true;
    }
    return false;
}

TEST_F(OwnedWindowTest, DestroysItsWindowWhenItGoes) {
    // GTK keeps a new window in its list of top-levels.
    GtkWindow* raw = GTK_WINDOW(gtk_window_new());
    FinalizeWatch watch(raw);
    {
        OwnedWindow owner = OwnedWindow::adopt(raw);
        EXPECT_EQ(owner.get(), raw);
        EXPECT_TRUE(listed(raw));
    }
    // The object is finalized once the owner goes, so the owner destroyed the window and GTK
    // dropped it from the list.
    EXPECT_TRUE(watch.finalized());
}

TEST_F(OwnedWindowTest, MovesHandOverChargeAndAssignmentDestroysTheOld) {
    GtkWindow* first = GTK_WINDOW(gtk_window_new());
    GtkWindow* second = GTK_WINDOW(gtk_window_new());
    FinalizeWatch first_watch(first);
    FinalizeWatch second_watch(second);

    OwnedWindow owner = OwnedWindow::adopt(first);
    OwnedWindow taker = std::move(owner);
    EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(taker.get(), first);
    EXPECT_FALSE(first_watch.finalized());

    // Assigning a new window destroys the window held until now.
    taker = OwnedWindow::adopt(second);
    EXPECT_TRUE(first_watch.finalized());
    EXPECT_FALSE(second_watch.finalized());
    taker.reset();
    // A second reset does nothing.
    taker.reset();
    EXPECT_FALSE(taker);
    EXPECT_TRUE(second_watch.finalized());
    EXPECT_FALSE(OwnedWindow::adopt(nullptr));
}

TEST_F(OwnedWindowTest, WindowDestroyedElsewhereStaysValidUntilTheOwnerGoes) {
    GtkWindow* raw = GTK_WINDOW(gtk_window_new());
    FinalizeWatch watch(raw);
    OwnedWindow owner = OwnedWindow::adopt(raw);
    // The owner's reference keeps the object alive after the destroy, though GTK no longer lists
    // it.
    gtk_window_destroy(raw);  // as when the user closes it
    EXPECT_FALSE(listed(raw));
    EXPECT_FALSE(watch.finalized());
    EXPECT_TRUE(GTK_IS_WINDOW(owner.get()));
    owner.reset();  // a second destroy must not warn: warnings are fatal here
    EXPECT_TRUE(watch.finalized());
}

// ---- SourceHandle ------------------------------------------------------------------

class SourceTest : public GlibPtrTest {
  protected:
    void SetUp() override {
        GlibPtrTest::SetUp();
        // Sources go on a private context, so they run only when the test iterates it.
        context_.reset(g_main_context_new());
    }
    // Runs the private context until `done` or the deadline.
    template <typename Done>
    void run_until(Done done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context_.get(), FALSE), std::this_thread::sleep_for(1ms);
    }
    void drain(std::chrono::milliseconds period) {
        const auto deadline = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(context_.get(), FALSE);
            std::this_thread::sleep_for(1ms);
        }
    }
    GUniquePtr<GMainContext> context_;
};

TEST_F(SourceTest, TimeoutRunsOnItsContextUntilItAsksToStop) {
    int calls = 0;
    // The callback returns whether to run again: true on the first two calls and false on the
    // third.
    auto timeout = add_timeout(
        1, [&] { return ++calls < 3; }, context_.get());
    EXPECT_TRUE(timeout.active());
    // Nothing runs on the default context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(calls, 0);
    run_until([&] { return calls == 3; });
    EXPECT_EQ(calls, 3);
    drain(20ms);
    EXPECT_EQ(calls, 3);
    // A callback that returned false ends its source, and the handle then reports inactive.
    EXPECT_FALSE(timeout.active());
}

TEST_F(SourceTest, DroppedTimeoutNeverRunsAndFreesItsCallback) {
    int calls = 0;
    // use_count shows how many copies of the callback, which captures captured, are alive.
    auto captured = std::make_shared<int>(0);
    {
        auto timeout = add_timeout(
            1, [&calls, captured] { return ++calls, false; }, context_.get());
        EXPECT_EQ(captured.use_count(), 2);
        // The timeout is due but is not dispatched, because the private context is never iterated.
        std::this_thread::sleep_for(10ms);  // due, but not dispatched
    }
    // The handle's end removed the source and freed its callback, so only the test's copy of
    // captured remains.
    EXPECT_EQ(captured.use_count(), 1);
    drain(20ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(SourceTest, IdleRepeatsUntilItsHolderIsReset) {
    int calls = 0;
    // An idle callback that returns true runs again on each iteration.
    auto idle = add_idle([&] { return ++calls, true; }, context_.get());
    run_until([&] { return calls >= 5; });
    idle.reset();
    const int seen = calls;
    drain(10ms);
    EXPECT_EQ(calls, seen);
    EXPECT_FALSE(idle.active());
}

TEST_F(SourceTest, CallbackMayDropItsOwnHolder) {
    SourceHandle idle;
    int calls = 0;
    idle = add_idle(
        [&] {
            ++calls;
            // The handle is reset from inside the callback, so the source is removed while its
            // callback is running.
            idle.reset();  // the callback object must stay valid until it returns
            return true;
        },
        context_.get());
    run_until([&] { return calls > 0; });
    drain(10ms);
    // Although the callback returned true, it ran only once, because the reset removed its source.
    EXPECT_EQ(calls, 1);
}

TEST_F(SourceTest, MovedHolderKeepsTheSourceAndAssignmentDropsTheOld) {
    int first = 0;
    int second = 0;
    auto a = add_idle([&] { return ++first, true; }, context_.get());
    // Moving keeps the source and leaves the source handle inactive.
    SourceHandle b = std::move(a);
    EXPECT_FALSE(a.active());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(b.active());
    b = add_idle([&] { return ++second, true; }, context_.get());
    run_until([&] { return second >= 3; });
    // Assigning over b dropped the first idle before it ever ran.
    EXPECT_EQ(first, 0);
}

TEST_F(SourceTest, UnixSignalRunsOnItsContextInsteadOfTheDefaultAction) {
    int calls = 0;
    {
        // The source is on the private context, so the handler runs only when that context is
        // iterated.
        auto signal = add_unix_signal(
            SIGUSR1, [&] { return ++calls, true; }, context_.get());
        // Without the source the default action would end the test process.
        ASSERT_EQ(::raise(SIGUSR1), 0);
        run_until([&] { return calls > 0; });
        EXPECT_EQ(calls, 1);
        ASSERT_EQ(::raise(SIGUSR1), 0);
        run_until([&] { return calls > 1; });
        EXPECT_EQ(calls, 2);
    }
}

// ---- UniqueFd ------------------------------------------------------------------------

bool fd_open(int fd) {
    // F_GETFD fails on a descriptor that is not open.
    return fcntl(fd, F_GETFD) != -1;
}

TEST_F(GlibPtrTest, UniqueFdClosesOnceAndHandsOver) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd fd(raw);
        // Resetting to the held descriptor must not close it.
        fd.reset(raw);  // resetting to the same descriptor keeps it open
        EXPECT_TRUE(fd_open(raw));
        UniqueFd moved = std::move(fd);
        EXPECT_FALSE(fd);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(moved.get(), raw);
    }
    // The moved-to holder closed the descriptor when it went out of scope.
    EXPECT_FALSE(fd_open(raw));

    UniqueFd kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // release hands the descriptor back unclosed, and the caller must close it.
    int released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(fd_open(released));
    close(released);
}

}  // namespace
}  // namespace vindara
