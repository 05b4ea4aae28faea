#pragma once
// Another client's grab of a whole X server (GrabServer): while it lasts the
// server serves nobody else, new connections included, as a busy or stuck
// server would. It lets go when asked, or by itself after half a minute, so a
// caller that waits for the server cannot hang the run.

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "utilities/glib_ptr.h"

namespace vindara::testing {

class HeldXServer {
  public:
    // Holds the server of `display_name` (":N") once this returns; throws
    // std::runtime_error when it cannot.
    explicit HeldXServer(const std::string& display_name);
    ~HeldXServer();
    HeldXServer(const HeldXServer&) = delete;
    HeldXServer& operator=(const HeldXServer&) = delete;

    // Lets go; the server serves everyone again once this returns.
    void let_go();
    // Whether the server is still held (not let go, neither asked nor by itself).
    bool holding() const { return holding_.load(); }

  private:
    struct ConnectionCloser {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };
    void hold_until_asked();

    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection_;
    UniqueFd stop_;
    std::atomic<bool> holding_{false};
    std::thread thread_;
};

}  // namespace vindara::testing
