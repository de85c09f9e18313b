// The Wayland window host: the mode-12 screen in an xdg-shell window (wayland_window.hpp), on a
// connection made and checked when the host is chosen (wayland_connection.hpp).
//
// The window is made at the first picture, when the display has switched to graphics, and
// goes when the display goes back to text. Closing it (the compositor's close, or the window's
// own close button) and the compositor going away are the orderly end.
//
// Waiting: when the platform says the program does nothing but look at the keyboard,
// collect_keys sleeps in poll() on the compositor's connection and the signal owner's wake
// pipe, with no timeout, in libwayland's prepare_read and read_events; one thread in all. An
// ending signal from outside is noted by the signal owner and wakes the sleep; the host then
// closes the window and ends the process by that signal.
//
// The console: with a controlling terminal, standard input and output are the console when
// they are terminals, as on every host. A process with no controlling terminal (started from a
// desktop menu) has only the window: the window is its console, whatever the streams are.
#include "host/wayland/wayland_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <span>

#include "host/common/standard_streams_host.hpp"
#include "host/posix/console_key.hpp"
#include "host/posix/signals.hpp"
#include "host/posix/streams.hpp"
#include "host/wayland/wayland_connection.hpp"
#include "host/wayland/wayland_window.hpp"
#include "platform/program.hpp"

namespace quelfar::host::wayland {
namespace {

bool has_controlling_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class WaylandHost final : public StandardStreamsHost {
public:
    WaylandHost(std::unique_ptr<Connection> connection, const XkbCommonApi& xkb)
        : connection_(std::move(connection)), window_(std::make_unique<Window>(*connection_, xkb)) {
        window_is_console_ = !has_controlling_terminal();
    }

    bool stdin_is_console() override { return window_is_console_ || is_terminal(STDIN_FILENO); }
    bool stdout_is_console() override { return window_is_console_ || is_terminal(STDOUT_FILENO); }
    std::optional<std::uint8_t> read_stdin_byte() override;
    void take_console() override { install_signal_owner(OutsideEnding::on_main_path); }
    void give_console_back() override { remove_signal_owner(); }
    bool can_show_graphics() override { return true; }
    void show_graphics_screen(const platform::Framebuffer& /*framebuffer*/, const platform::Palette& palette) override {
        palette_ = palette;
        graphics_ = true;
    }
    void show_text_screen() override;
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_process(int status) override;

private:
    // Sleeps until the compositor, the signal pipe or `extra_fd` (when not -1) has something, or
    // `timeout_ms` passes (-1: no limit), and takes what the compositor sent. True when
    // `extra_fd` is readable. The compositor gone, or the window closed, is the orderly end.
    bool sleep_until_event(int timeout_ms, int extra_fd);
    // Takes what the compositor has sent already, without waiting.
    void take_events();
    // Ends the program when the window was closed or the compositor went away.
    void end_if_closed();
    // When an ending signal was noted: closes the window and ends the process by that signal.
    void end_on_caught_signal();
    void move_keys(platform::KeyBuffer& buffer);
    void collect_console_key(platform::KeyBuffer& buffer, platform::Host::KeyWait wait);
    // Lets go of the window and the connection, without a request when the compositor is gone.
    void disconnect();

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Window> window_;
    platform::Palette palette_{};
    bool graphics_{false};
    bool window_is_console_{false};
    bool ending_{false};
    ConsoleKey console_{};
};

void WaylandHost::disconnect() {
    window_.reset();
    connection_.reset();
}

void WaylandHost::end_if_closed() {
    if (ending_) return;
    const bool lost = connection_ == nullptr || connection_->lost();
    if (!lost && (window_ == nullptr || !window_->close_requested)) return;
    ending_ = true;
    // The compositor gone: nothing of the connection is touched again but its memory.
    platform::end_program();
}

void WaylandHost::end_on_caught_signal() {
    const int signal_number = take_signal_events().ending;
    if (signal_number == 0) return;
    disconnect();
    end_by_signal(signal_number);
}

bool WaylandHost::sleep_until_event(int timeout_ms, int extra_fd) {
    if (connection_ == nullptr) return false;
    std::array<pollfd, 2> watched{};
    std::size_t count = 0;
    const int wake_fd = signal_wake_fd();
    if (wake_fd >= 0) watched[count++] = pollfd{wake_fd, POLLIN, 0};
    const std::size_t extra = count;
    if (extra_fd >= 0) watched[count++] = pollfd{extra_fd, POLLIN, 0};
    // Keys already taken, or a close, need no sleep.
    if (window_ != nullptr && (!window_->keys.empty() || window_->close_requested)) timeout_ms = 0;
    (void)connection_->wait(timeout_ms, std::span<pollfd>(watched.data(), count));
    end_if_closed();
    if (wake_fd >= 0 && (watched[0].revents & POLLIN) != 0) (void)take_signal_events();
    return extra_fd >= 0 && (watched[extra].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void WaylandHost::take_events() {
    if (connection_ == nullptr) return;
    (void)connection_->wait(0, {});
    end_if_closed();
}

std::optional<std::uint8_t> WaylandHost::read_stdin_byte() {
    for (;;) {
        end_on_caught_signal();
        if (sleep_until_event(-1, STDIN_FILENO)) return read_stdin_byte_blocking();
    }
}

void WaylandHost::show_text_screen() {
    graphics_ = false;
    if (window_ != nullptr && connection_ != nullptr && !connection_->lost()) window_->close();
}

void WaylandHost::present(const platform::Framebuffer& framebuffer) {
    end_on_caught_signal();
    if (!graphics_ || window_ == nullptr) return;
    if (!window_->is_open()) {
        window_->open(framebuffer, palette_);
        (void)connection_->dispatch_pending();
        // The first configure, answered at once with the first picture.
        while (!window_->shown() && connection_ != nullptr && !connection_->lost()) {
            end_on_caught_signal();
            (void)sleep_until_event(-1, -1);
        }
        return;
    }
    window_->redraw();
    (void)connection_->dispatch_pending();
    end_if_closed();
}

void WaylandHost::move_keys(platform::KeyBuffer& buffer) {
    if (window_ == nullptr) return;
    // A key that finds the buffer full is lost, as on the PC.
    while (!window_->keys.empty()) {
        (void)buffer.push(window_->keys.front());
        window_->keys.pop_front();
    }
}

void WaylandHost::collect_console_key(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    console_.collect_bytes(
        buffer, wait, [&](int timeout_ms) { return sleep_until_event(timeout_ms, STDIN_FILENO); },
        [&] { return read_stdin_byte_blocking(); });
}

void WaylandHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    end_on_caught_signal();
    if (window_ == nullptr || !window_->is_open()) {
        collect_console_key(buffer, wait);
        end_on_caught_signal();
        return;
    }
    take_events();
    move_keys(buffer);
    if (wait == platform::Host::KeyWait::until_event && buffer.empty()) {
        // Woken by a key, a signal or anything else the compositor sent: the caller looks again.
        end_on_caught_signal();
        (void)sleep_until_event(-1, -1);
        move_keys(buffer);
    }
    end_on_caught_signal();
}

void WaylandHost::exit_process(int status) {
    end_on_caught_signal();
    disconnect();
    std::exit(status);
}

}  // namespace

platform::Host* open_wayland_host() {
    const char* const name = std::getenv("WAYLAND_DISPLAY");
    const bool handed = std::getenv("WAYLAND_SOCKET") != nullptr;
    if (!handed && !wayland_socket_findable(name, std::getenv("XDG_RUNTIME_DIR"))) return nullptr;
    std::unique_ptr<Connection> connection = Connection::open();
    if (connection == nullptr) return nullptr;
    const XkbCommonApi* const xkb = load_xkbcommon();
    if (xkb == nullptr) return nullptr;
    static WaylandHost host{std::move(connection), *xkb};
    return &host;
}

}  // namespace quelfar::host::wayland
