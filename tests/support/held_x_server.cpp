/*
 * Grabs an X server from its own connection and releases it from a worker thread. The release
 * happens when let_go() writes to the eventfd or after poll's 30-second timeout. The constructor
 * confirms the grab with a round trip before it returns.
 */
#include "support/held_x_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace vindara::testing {
namespace {

constexpr int kLetGoByItselfMs = 30000;

// A round trip: once it is back, the server has handled everything sent before.
bool round_trip(xcb_connection_t* connection) {
    CPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return reply != nullptr;
}

}  // namespace

HeldXServer::HeldXServer(const std::string& display_name)
    : connection_(xcb_connect(display_name.c_str(), nullptr)), stop_(eventfd(0, EFD_CLOEXEC)) {
    if (xcb_connection_has_error(connection_.get()) || !stop_)
        throw std::runtime_error("cannot connect to " + display_name + " to hold it");
    // The grab request is only queued; the round trip flushes it and waits, so the server is held
    // once the constructor returns.
    xcb_grab_server(connection_.get());
    if (!round_trip(connection_.get()))
        throw std::runtime_error("the server " + display_name + " did not take the grab");
    holding_ = true;
    thread_ = std::thread([this] { hold_until_asked(); });
}

HeldXServer::~HeldXServer() {
    let_go();
}

void HeldXServer::let_go() {
    // After a first let_go() the thread is joined, so a second call and the destructor return
    // here.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!write(stop_.get(), &one, sizeof one);
    thread_.join();
}

void HeldXServer::hold_until_asked() {
    pollfd wait{stop_.get(), POLLIN, 0};
    // poll is retried only on errors such as an interrupt; a timeout (0) and a readable eventfd
    // (1) both end the wait.
    while (poll(&wait, 1, kLetGoByItselfMs) < 0) {
    }
    xcb_ungrab_server(connection_.get());
    (void)round_trip(connection_.get());
    holding_ = false;
}

}  // namespace vindara::testing
