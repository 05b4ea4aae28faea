/*
 * Sends key presses to KWin by speaking the Wayland wire protocol by hand over a Unix socket, with
 * no client library. The constructor connects, asks the display for its registry, collects the
 * announced globals from one round trip, binds org_kde_kwin_fake_input and authenticates. key()
 * then sends one key request at a time. Every request is framed by send(), and roundtrip() follows
 * it with wl_display.sync, reading until that callback answers, so each step is known to be
 * processed before the next. New object ids count up from next_id_, which starts at 2 because 1 is
 * the display.
 */
#include "support/kwin_fake_input.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace vindara::testing {
namespace {

constexpr std::uint32_t kDisplay = 1;
constexpr char kFakeInput[] = "org_kde_kwin_fake_input";

// Least significant byte first; get_u32 reads values back in the same order.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A string is written as a length that counts the terminating zero, then the bytes, the zero, and
// zeros up to a four-byte boundary of the whole buffer, so the buffer must be aligned before the
// call. Example: "vindara tests" has 13 bytes, so its length is 14, 4 + 14 = 18 bytes are written,
// and padding brings them to 20.
void put_string(std::vector<std::uint8_t>& out, const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
}

// vector::at throws std::out_of_range when a payload is shorter than the offset asks for.
std::uint32_t get_u32(const std::vector<std::uint8_t>& in, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in.at(at + i)) << (8 * i);
    return value;
}

}  // namespace

KwinFakeInput::KwinFakeInput() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!runtime || !display) throw std::runtime_error("no Wayland display in the environment");
    const std::string path = std::string(runtime) + "/" + display;
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // socket_ is tested only after the address is built, so a failed socket() and a failed
    // connect() give the same error.
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot connect to " + path);

    // The registry announces each global as event 0 on itself, and all of them arrive within the
    // round trip that follows.
    const std::uint32_t registry = new_id();
    std::vector<std::uint8_t> request;
    put_u32(request, registry);
    send(kDisplay, 1, request);  // wl_display.get_registry
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> globals;
    for (const Event& event : roundtrip()) {
        if (event.object != registry || event.opcode != 0) continue;  // wl_registry.global
        const std::uint32_t name = get_u32(event.payload, 0);
        // The length counts the terminating zero, hence the - 1 for the name, and the version
        // follows the padded string. For "org_kde_kwin_fake_input", 23 bytes, the length is 24,
        // already a multiple of four, so the version sits at 8 + 24 = 32.
        const std::uint32_t length = get_u32(event.payload, 4);
        const std::string interface(event.payload.begin() + 8,
                                    event.payload.begin() + 8 + length - 1);
        const std::uint32_t version = get_u32(event.payload, 8 + ((length + 3) & ~3u));
        // If an interface name is announced twice, the last name and version win.
        globals[interface] = {name, version};
    }
    auto found = globals.find(kFakeInput);
    if (found == globals.end())
        throw std::runtime_error("KWin does not offer org_kde_kwin_fake_input to this program");
    fake_input_ = new_id();
    request.clear();
    put_u32(request, found->second.first);
    put_string(request, kFakeInput);
    // At most version 4 is requested, even when KWin offers more.
    put_u32(request, std::min<std::uint32_t>(found->second.second, 4));
    put_u32(request, fake_input_);
    send(registry, 0, request);  // wl_registry.bind
    request.clear();
    put_string(request, "vindara tests");
    put_string(request, "shortcut presses");
    // Request 0 carries two strings, an application name and a reason. The round trip after it
    // makes sure KWin has handled it before any key is sent.
    send(fake_input_, 0, request);  // authenticate
    roundtrip();
}

KwinFakeInput::~KwinFakeInput() {
    if (socket_ >= 0) ::close(socket_);
}

void KwinFakeInput::key(std::uint32_t code, std::uint32_t state) {
    std::vector<std::uint8_t> request;
    put_u32(request, code);
    put_u32(request, state);
    // Request 10 takes the evdev code and a state; hold_keys passes 1 and release_keys passes 0.
    send(fake_input_, 10, request);  // keyboard_key
    roundtrip();
}

void KwinFakeInput::hold_keys(std::initializer_list<std::uint32_t> evdev_codes) {
    for (std::uint32_t code : evdev_codes) key(code, 1);
}

void KwinFakeInput::release_keys(std::initializer_list<std::uint32_t> evdev_codes) {
    // Reverse order, so for {Ctrl, Shift, S} the S key comes up first and Ctrl comes up last.
    for (auto code = std::rbegin(evdev_codes); code != std::rend(evdev_codes); ++code)
        key(*code, 0);
}

void KwinFakeInput::press_combination(std::initializer_list<std::uint32_t> evdev_codes) {
    hold_keys(evdev_codes);
    release_keys(evdev_codes);
}

void KwinFakeInput::send(std::uint32_t object, std::uint32_t opcode,
                         const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> message;
    put_u32(message, object);
    // The second word holds the total size, including this 8-byte header, in its upper 16 bits and
    // the opcode in its lower 16. A key request with 8 payload bytes on opcode 10 gives 16 << 16 |
    // 10 = 0x0010000A.
    put_u32(message, static_cast<std::uint32_t>((8 + payload.size()) << 16) | opcode);
    message.insert(message.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < message.size()) {
        // ::send may write only part of the message, so the loop resends the rest. MSG_NOSIGNAL
        // turns a closed socket into an error return instead of SIGPIPE.
        const ssize_t n =
            ::send(socket_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("the compositor closed the connection");
        sent += static_cast<std::size_t>(n);
    }
}

std::vector<KwinFakeInput::Event> KwinFakeInput::roundtrip() {
    const std::uint32_t callback = new_id();
    std::vector<std::uint8_t> request;
    put_u32(request, callback);
    send(kDisplay, 0, request);  // wl_display.sync
    std::vector<Event> events;
    while (true) {
        // Reads until the buffer holds one whole message: the 8-byte header first, then as many
        // bytes as its size field says. Bytes beyond that message stay in buffer_ for the next
        // pass or the next round trip.
        while (buffer_.size() < 8 || buffer_.size() < (get_u32(buffer_, 4) >> 16)) {
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(socket_, chunk, sizeof(chunk), 0);
            if (n <= 0) throw std::runtime_error("the compositor closed the connection");
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
        const std::uint32_t object = get_u32(buffer_, 0);
        const std::uint32_t size_opcode = get_u32(buffer_, 4);
        const std::size_t size = size_opcode >> 16;
        Event event{object, size_opcode & 0xffff,
                    std::vector<std::uint8_t>(buffer_.begin() + 8, buffer_.begin() + size)};
        buffer_.erase(buffer_.begin(), buffer_.begin() + size);
        // An error event on the display ends the call with an exception instead of being returned
        // with the other events.
        if (object == kDisplay && event.opcode == 0)  // wl_display.error
            throw std::runtime_error("Wayland error from the compositor");
        // The compositor answers in order, so the callback's event follows every event caused by
        // earlier requests. All of them are returned, the callback's included.
        const bool done = object == callback;
        events.push_back(std::move(event));
        if (done) return events;
    }
}

}  // namespace vindara::testing
