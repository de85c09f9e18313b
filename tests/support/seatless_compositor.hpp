// A Wayland compositor for tests that has no seat: it announces one global, wl_compositor, and
// nothing else, as a compositor without input devices (weston's headless back-end) does. It
// runs in a thread of the test, on a socket in a runtime directory of its own.
//
//   SeatlessCompositor compositor;
//   launch with WAYLAND_DISPLAY=compositor.socket_name() XDG_RUNTIME_DIR=compositor.runtime_dir()
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace quelfar::testing {

class SeatlessCompositor {
public:
    SeatlessCompositor();
    ~SeatlessCompositor();
    SeatlessCompositor(const SeatlessCompositor&) = delete;
    SeatlessCompositor& operator=(const SeatlessCompositor&) = delete;

    // Whether libwayland-server is installed and the compositor listens.
    bool started() const { return display_ != nullptr; }
    const std::string& runtime_dir() const { return runtime_dir_; }
    const std::string& socket_name() const { return socket_name_; }
    // How many clients have connected so far.
    int clients() const { return clients_.load(); }

private:
    void serve();

    std::string runtime_dir_;
    std::string socket_name_;
    void* display_{nullptr};
    std::atomic<bool> stopping_{false};
    std::atomic<int> clients_{0};
    std::thread thread_;
};

}  // namespace quelfar::testing
