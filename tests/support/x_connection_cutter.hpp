// A display that passes every connection on to a real X server and cuts it, as a display
// server that goes away mid-conversation does: after a set number of bytes from the client, or
// when the test says.
//
//   XConnectionCutter cutter{server.display(), 500};   each connection cut at its 501st byte
//   launch_program({path}, cutter.display(), ...)
//   cutter.cut_all();                                   every connection cut now
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

namespace quelfar::testing {

class XConnectionCutter {
public:
    // Listens on a display number of its own and passes connections on to `server_display`
    // (":N"); each is cut when its client sends more than `client_bytes_before_cut` bytes, or
    // never when that is nothing.
    XConnectionCutter(const std::string& server_display, std::optional<std::size_t> client_bytes_before_cut);
    ~XConnectionCutter();
    XConnectionCutter(const XConnectionCutter&) = delete;
    XConnectionCutter& operator=(const XConnectionCutter&) = delete;

    bool started() const { return !display_.empty(); }
    // ":M", the value for DISPLAY.
    const std::string& display() const { return display_; }
    // Cuts every connection now, and every one that comes later at once.
    void cut_all();
    // How many connections have been cut so far.
    int cuts() const { return cuts_.load(); }
    // The bytes clients have sent through, all connections together.
    std::size_t client_bytes() const { return client_bytes_.load(); }

private:
    void pass_on();

    std::string server_path_;
    std::string display_;
    std::optional<std::size_t> limit_;
    int listen_fd_{-1};
    int wake_read_fd_{-1};
    int wake_write_fd_{-1};
    std::atomic<bool> cutting_all_{false};
    std::atomic<int> cuts_{0};
    std::atomic<std::size_t> client_bytes_{0};
    std::thread thread_;
};

}  // namespace quelfar::testing
