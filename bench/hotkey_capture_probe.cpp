// The outside view of the agent for bench/hotkey_capture.sh: it paints the
// desktop, presses the screen shortcut through XTest as a user's keyboard
// would, and watches the agent from outside (its threads in /proc, its save
// folder through inotify) to time each step of one capture.
//
//   hotkey_capture_probe paint WIDTH HEIGHT
//       makes the benchmark desktop the root window's background.
//   hotkey_capture_probe press AGENT_PID SAVE_FOLDER RUNS [close]
//       waits until the agent holds the screen shortcut's key grab, then RUNS
//       times: presses the shortcut and prints one line of microseconds,
//       "run to_worker=.. grab=.. to_file=.. write=.. total=..": key press to
//       the capture worker thread, the worker's life (the grab), its end to
//       the file's creation (the next poll tick plus the encoding), creation
//       to the complete file, and the whole. Between runs it waits for the
//       agent to be idle again: its editor shown (and with "close", closed
//       through the window manager's protocol and gone), then a pause as a
//       user's.
//   hotkey_capture_probe encode RUNS
//       grabs the screen once with the agent's own capture and prints the
//       agent's PNG encoding time of it, "encode=..", once per run.
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture_by_mode.h"
#include "desktop_picture.h"
#include "utilities/image_encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long micros(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// Whether the agent has a thread of that name.
bool has_thread(int pid, const std::string& name) {
    std::error_code ignored;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) return true;
    }
    return false;
}

template <typename Done>
std::optional<Clock::time_point> poll_until(Done done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return Clock::now();
}

class Keyboard {
  public:
    Keyboard() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~Keyboard() { xcb_disconnect(connection_); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool ok() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_window_t root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    xcb_keycode_t code(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        if (!reply) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        for (int i = 0; i < count && !found; ++i) {
            for (int j = 0; j < reply->keysyms_per_keycode; ++j) {
                if (syms[i * reply->keysyms_per_keycode + j] == keysym) {
                    found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
                    break;
                }
            }
        }
        std::free(reply);
        return found;
    }

    // Whether someone else holds a passive grab of the key with these
    // modifiers on the root: ours is then refused.
    bool grabbed_by_someone(xcb_keycode_t key, std::uint16_t modifiers) {
        auto cookie = xcb_grab_key_checked(connection_, 0, root(), modifiers, key,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            return true;
        }
        xcb_ungrab_key(connection_, key, root(), modifiers);
        xcb_flush(connection_);
        return false;
    }

    void press_combination(std::initializer_list<xcb_keycode_t> keys) {
        for (xcb_keycode_t key : keys)
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_NONE, 0,
                                0, 0);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // The mapped window that covers the whole screen, if any: the editor a
    // capture opened.
    std::optional<xcb_window_t> full_screen_window() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        auto* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen->root), nullptr);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            auto* geometry = xcb_get_geometry_reply(
                connection_, xcb_get_geometry(connection_, children[i]), nullptr);
            if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                geometry->width == screen->width_in_pixels &&
                geometry->height == screen->height_in_pixels)
                shown = children[i];
            std::free(attributes);
            std::free(geometry);
        }
        std::free(tree);
        return shown;
    }

    // Asks the window to close as a window manager's close button does.
    bool close_window(xcb_window_t window) {
        const auto atom = [&](const char* name) -> xcb_atom_t {
            auto* reply = xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)),
                                name),
                nullptr);
            const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            return found;
        };
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
        if (protocols == XCB_ATOM_NONE || delete_window == XCB_ATOM_NONE) return false;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = delete_window;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        return xcb_flush(connection_) > 0;
    }

  private:
    xcb_connection_t* connection_;
};

int press(int pid, const fs::path& folder, int runs, bool close_editor) {
    Keyboard keyboard;
    if (!keyboard.ok()) return 1;
    // The default screen shortcut: Control+Shift+S.
    const xcb_keycode_t control = keyboard.code(XK_Control_L);
    const xcb_keycode_t shift = keyboard.code(XK_Shift_L);
    const xcb_keycode_t s = keyboard.code(XK_s);
    if (!control || !shift || !s) return 1;
    // Asking means grabbing for a moment: a probe that holds the key just
    // when the agent asks for it takes that variant from the agent for good.
    // So it asks seldom, and of two variants: the agent holding either
    // shows it has made its grabs.
    const auto agent_grabbed = [&] {
        const std::uint16_t plain = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
        if (keyboard.grabbed_by_someone(s, plain | XCB_MOD_MASK_LOCK)) return true;
        if (keyboard.grabbed_by_someone(s, plain)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
    };
    // A loaded machine may take long to start the agent.
    if (!poll_until(agent_grabbed, std::chrono::seconds(120))) {
        std::fputs("hotkey_capture_probe: the agent never grabbed the shortcut\n", stderr);
        return 1;
    }

    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    fs::create_directories(folder);
    if (watch < 0 ||
        inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        return 1;
    for (int run = 0; run < runs; ++run) {
        // The agent idles between captures, as it would between a user's.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        char drain[4096];
        while (read(watch, drain, sizeof drain) > 0) {
        }

        const std::optional<xcb_window_t> old_editor = keyboard.full_screen_window();
        const auto pressed = Clock::now();
        keyboard.press_combination({control, shift, s});
        auto worker = poll_until([&] { return has_thread(pid, "vindara-capture"); },
                                 std::chrono::seconds(10));
        auto grabbed = worker ? poll_until([&] { return !has_thread(pid, "vindara-capture"); },
                                           std::chrono::seconds(10))
                              : std::nullopt;
        std::optional<Clock::time_point> created, complete;
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (!complete && Clock::now() < limit) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = read(watch, buffer, sizeof buffer);
            if (got <= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(250));
                continue;
            }
            const auto now = Clock::now();
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                if ((event->mask & IN_CREATE) && !created) created = now;
                // The agent writes an unnamed file and links it in whole: its
                // name then appears complete, with no close to follow.
                if ((event->mask & (IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO)) &&
                    name.ends_with(".png"))
                    complete = now;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (!worker || !grabbed || !created || !complete) {
            std::fprintf(stderr, "hotkey_capture_probe: run %d did not finish (%s)\n", run,
                         !worker    ? "no worker"
                         : !grabbed ? "worker never ended"
                                    : "no file");
            return 1;
        }
        std::printf("run to_worker=%lld grab=%lld to_file=%lld write=%lld total=%lld\n",
                    micros(*worker - pressed), micros(*grabbed - *worker),
                    micros(*created - *grabbed), micros(*complete - *created),
                    micros(*complete - pressed));
        std::fflush(stdout);
        // The capture ends once its editor is up; a press before that would
        // be dropped as one made during a capture.
        if (!poll_until(
                [&] {
                    const std::optional<xcb_window_t> editor = keyboard.full_screen_window();
                    return editor && editor != old_editor;
                },
                std::chrono::seconds(60))) {
            std::fprintf(stderr, "hotkey_capture_probe: run %d opened no editor\n", run);
            return 1;
        }
        // As a user done with it: the editor closed, and gone from the screen.
        if (close_editor) {
            const std::optional<xcb_window_t> editor = keyboard.full_screen_window();
            if (!editor || !keyboard.close_window(*editor) ||
                !poll_until([&] { return !keyboard.full_screen_window(); },
                            std::chrono::seconds(60))) {
                std::fprintf(stderr, "hotkey_capture_probe: run %d: the editor did not close\n",
                             run);
                return 1;
            }
        }
    }
    close(watch);
    return 0;
}

int encode(int runs) {
    vindara::CaptureOutcome outcome = vindara::capture_full_screen({});
    if (!outcome.is_image()) return 1;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        auto png = vindara::encode_capture_image(outcome.image().image, vindara::ImageFormat::Png);
        if (!png) return 1;
        std::printf("encode=%lld bytes=%zu\n", micros(Clock::now() - start), png->size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "paint" && argc == 4)
        return vindara::bench::show_desktop(std::atoi(argv[2]), std::atoi(argv[3])) ? 0 : 1;
    if (mode == "press" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "close")))
        return press(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), argc == 6);
    if (mode == "encode" && argc == 3) return encode(std::atoi(argv[2]));
    std::fputs(
        "usage: hotkey_capture_probe paint WIDTH HEIGHT\n"
        "       hotkey_capture_probe press AGENT_PID SAVE_FOLDER RUNS\n"
        "       hotkey_capture_probe encode RUNS\n",
        stderr);
    return 2;
}
