// A real X server for end-to-end tests of the window: Xvfb on a display number of its own,
// processes started on it, keys sent with xdotool, and the window read back pixel for pixel.
//
//   XvfbServer server{1600, 1200};                 a 1600 x 1200 desktop, 24-bit colour
//   Launched run = launch_program({path}, server.display(), streams);
//   auto window = find_window(server.display(), "QUELFAR", run.pid(), 10000);
//   XClient x{server.display()};  x.capture(*window)  the window's pixels, as shown
//   send_keys(server.display(), *window, "ctrl+c");
//   run.wait(5000)                                 how it ended
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/png_image.hpp"

namespace quelfar::testing {

// What the end-to-end tests need and this machine lacks (Xvfb, xdotool, the X library), as
// Debian package names; empty when everything is there.
std::string missing_x_packages();

// An Xvfb server of its own: started by the constructor on a display number that Xvfb picks,
// with a black root window, stopped by the destructor (only in the process that started it).
class XvfbServer {
public:
    // With `tcp`, the server listens on TCP too (port 6000 + N), as a display that ssh's X
    // forwarding reaches; tcp_display() names it so.
    XvfbServer(int width_px, int height_px, int depth_bits = 24, bool tcp = false);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool started() const { return !display_.empty(); }
    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }
    // "127.0.0.1:N", the same server over TCP (when started with `tcp`).
    std::string tcp_display() const { return "127.0.0.1" + display_; }
    // Stops the server (SIGSTOP), so that it answers nobody, or lets it go on (SIGCONT).
    bool pause(bool stopped);
    // The server's process.
    int pid() const { return pid_; }

private:
    int pid_{-1};
    int owner_pid_{-1};
    std::string display_;
};

// A listener that is no X server, for the window's probe of a display: on TCP (127.0.0.1, a
// port above 6000, as display N = port - 6000) or on the abstract socket of a local display
// ":N" that no X server has (a socket with no file), it takes every connection in a thread of
// the test and sends `reply` at once, then keeps the connection open without a word more,
// or closes it when `close_after_reply`. An empty reply: it says nothing.
class FakeXServer {
public:
    enum class Listen { tcp, local };
    FakeXServer(Listen where, std::string reply, bool close_after_reply = false);
    ~FakeXServer();
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    bool started() const { return listener_ >= 0; }
    // "127.0.0.1:N" or ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }
    // How many connections it has taken so far.
    int connections() const { return connections_.load(); }

private:
    void serve();

    int listener_{-1};
    int stop_[2]{-1, -1};
    std::string reply_;
    bool close_after_reply_{false};
    std::string display_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The first 8 bytes of an X server's connection set-up reply (least significant byte first) with
// `status` (0 failed, 1 success, 2 authenticate) that announce `words` 4-byte words to follow.
std::string x_setup_reply_header(int status, int words);

// How a started process ended, or that it had not ended by the time limit.
struct Ending {
    bool ended{false};   // false: still running at the time limit
    bool exited{false};  // ended through exit
    int exit_status{-1};
    int signal{0};  // the signal that ended it, or 0
};

// The standard streams of a started process, and its console.
struct Streams {
    // The console is a pseudo-terminal that nobody types on. A process started from a terminal
    // has it as its controlling terminal; one started from a desktop menu has none.
    bool controlling_terminal{false};
    // Standard input: the console, the null device, or a pipe that receives `stdin_bytes` and
    // then closes (or stays open with nothing in it, when `keep_stdin_open`).
    enum class Input { console, null, pipe } stdin_from{Input::console};
    std::string stdin_bytes;
    bool keep_stdin_open{false};
    // Standard output: the console, the null device, one end of a socket pair that the test
    // holds (as a desktop session's log), or the file at `stdout_path`.
    enum class Output { console, null, socket, file } stdout_to{Output::console};
    std::string stdout_path;
    // Standard error: the test's own, or the file at `stderr_path`.
    std::string stderr_path;
    // Signals ignored when the program starts, as nohup or a shell's background job leaves them.
    std::vector<int> ignored_signals;
};

// A process started on an X display; killed by the destructor if it still runs.
class Launched {
public:
    Launched() = default;
    Launched(int pid, int stdin_fd, int stdout_fd) : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}
    Launched(Launched&& other) noexcept;
    Launched& operator=(Launched&& other) noexcept;
    ~Launched();

    int pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Waits up to `limit_ms` for the process to end.
    Ending wait(int limit_ms);
    // What the process has written to its standard output socket so far.
    std::string socket_output();

private:
    void release();

    int pid_{-1};
    int stdin_fd_{-1};   // the pipe kept open to standard input, or -1
    int stdout_fd_{-1};  // the test's end of the standard output socket, or -1
    std::optional<Ending> ending_;
};

// Starts `argv` (the program's path first) in a new session with DISPLAY set to `display`,
// WAYLAND_DISPLAY removed and each "NAME=value" of `environment` set. Leak checking is off in
// the started program when it is built with the sanitizers: the desktop libraries that SDL loads
// (D-Bus, Mesa) keep allocations to the end that are not the program's.
Launched launch_program(const std::vector<std::string>& argv, const std::string& display, const Streams& streams,
                        const std::vector<std::string>& environment = {});

class XClient;

// The window of process `pid` named exactly `name`, waiting up to `limit_ms` for it to be shown.
std::optional<unsigned long> find_window(const std::string& display, const std::string& name, int pid, int limit_ms);
// Whether the window manager that has just started on `display` has come to map the windows
// asked for, waiting up to `limit_ms`: a window manager announces itself before its event loop
// runs, and a request to map a window that comes in between is lost, so a client waiting for its
// window to appear (as SDL does) would wait for ever. A small window (xlogo) is asked for until
// one appears.
bool window_manager_maps_windows(const std::string& display, int limit_ms);
// Starts openbox on `display` (its process in `window_manager`) and waits, up to `limit_ms` for
// each step, until `x` sees it running and it maps windows; what went wrong, or an empty string.
std::string start_openbox(const std::string& display, XClient& x, Launched& window_manager, int limit_ms);
// Gives `window` the keyboard focus and sends `keys`, one xdotool key name each
// ("a", "F1", "ctrl+c", "alt+Return"); true when xdotool did it.
bool send_keys(const std::string& display, unsigned long window, const std::vector<std::string>& keys);
// Types `text` (UTF-8) into `window` as the keyboard would, with xdotool type; true when it did.
bool type_text(const std::string& display, unsigned long window, const std::string& text);
// Moves `window` to the top-left corner and resizes it to `width_px` x `height_px`; true when
// xdotool did it.
bool resize_window(const std::string& display, unsigned long window, int width_px, int height_px);

// Runs `argv` (a command of the X tools: xprop, xdotool, ...) on `display`; its standard output,
// or nothing when it failed or took more than 10 s.
std::optional<std::string> run_on_display(const std::vector<std::string>& argv, const std::string& display);

// Moves the pointer to (`x_px`, `y_px`) of the root window; true when xdotool did it.
bool move_pointer(const std::string& display, int x_px, int y_px);

// A window's place on the screen, in pixels of the root window.
struct WindowPlace {
    int x{0};  // the top-left corner of its inside, relative to the root window
    int y{0};
    int width_px{0};
    int height_px{0};
    // The window manager's frame round it (_NET_FRAME_EXTENTS), 0 without one.
    int frame_left{0};
    int frame_right{0};
    int frame_top{0};
    int frame_bottom{0};
};

// A connection to the X server for what xdotool cannot do.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The window's pixels as the X server shows them; nothing when the window is not viewable.
    std::optional<image::RgbImage> capture(unsigned long window);
    // The whole screen as it shows.
    std::optional<image::RgbImage> capture_screen();
    // Where `window` is; nothing when it is not viewable.
    std::optional<WindowPlace> place(unsigned long window);
    // Whether a window manager runs (_NET_SUPPORTING_WM_CHECK on the root window).
    bool window_manager_running();
    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    bool request_close(unsigned long window);
    // Binds each of `keysyms` to a key code that has no symbol, in the same order, at every
    // level of the key; the key codes, or nothing when too few are spare. A key bound before a
    // program starts is one that its keyboard has for its whole life: xdotool binds a spare key
    // for one press and unbinds it straight after, which a program that looks the press up later
    // finds unbound.
    std::optional<std::vector<unsigned>> bind_spare_keys(const std::vector<unsigned long>& keysyms);
    // Gives `keycodes` no symbol again.
    bool unbind_keys(const std::vector<unsigned>& keycodes);
    // Presses and releases `keycode` as the keyboard would (XTEST), for the window that has the
    // focus; true when the server has taken both.
    bool press_key(unsigned keycode);
    // Fills `window` with a colour that no screen of the program has and asks the server to
    // expose it whole, as if it had just been uncovered: the window shows the program's picture
    // again only once the program has drawn it, after taking every event sent to it before.
    bool spoil_and_expose(unsigned long window);
    // Resizes `window` `count` times in a row, to 1 x 1 and to `width_px` x `height_px` by
    // turns (an even count ends large), as fast as the server takes the requests; true when
    // the server has taken them all.
    bool resize_storm(unsigned long window, int count, int width_px, int height_px);

private:
    void* display_{nullptr};
};

}  // namespace quelfar::testing
