// GNOME Shell for end-to-end tests of the window: gnome-shell headless on a virtual monitor
// (Mesa's software renderer, no input devices), with a session bus, a system bus and PipeWire of
// its own and its runtime directory and home in the build tree. It runs in a mount namespace of
// its own in which /run/systemd and /run/dbus are empty, for a shell that finds logind goes
// looking for the session it was started in, and ends when there is none.
//
// The shell is asked through D-Bus: keys and the pointer through a mutter RemoteDesktop session
// (its absolute motion is counted in a ScreenCast stream of the monitor, so PipeWire runs),
// screenshots through org.gnome.Shell.Screenshot, where windows are and what they show through
// Shell.Eval, which a shell extension of the tests' own allows (the extension, installed as a
// system one in the session's own data folder, is never looked up on the network).
//
//   GnomeSession gnome{1600, 1200, 2};             one monitor of 1600 x 1200 at scale 2
//   Launched run = launch_program({path}, "", streams, gnome.environment());
//   auto window = gnome.window_of(run.pid(), 10000);  mapped and focused
//   gnome.capture(window->x, window->y, w, h)         what that area shows, in device pixels
//   gnome.type({29, 119})                             Ctrl+Pause, by evdev key code
//   gnome.click(x, y)                                 the left button at (x, y)
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "image/png_image.hpp"
#include "tests/support/desktop_driver_client.hpp"

namespace quelfar::testing {

// What the test packages lack for these tests, as Debian package names.
std::string missing_gnome_packages();

// A window as GNOME Shell sees it: its frame rectangle, which for a window that draws its own
// title bar is that bar and its contents, in the stage's pixels (device pixels).
struct GnomeWindow {
    int pid{0};
    bool focused{false};
    bool fullscreen{false};
    int x{0};
    int y{0};
    int width{0};
    int height{0};
    std::string app_id;
    std::string title;
};

class GnomeSession {
public:
    // Starts GNOME Shell with one virtual monitor of `width_px` x `height_px` at `scale`; with
    // `fractional`, mutter's experimental scale-monitor-framebuffer is on, which fractional
    // scales need.
    GnomeSession(int width_px, int height_px, double scale = 1, bool fractional = false);
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    bool started() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    std::vector<std::string> environment() const;
    // The window of process `pid` once it is mapped, focused and has a size, waiting up to
    // `limit_ms`.
    std::optional<GnomeWindow> window_of(int pid, int limit_ms);
    // What the area shows, in device pixels.
    std::optional<image::RgbImage> capture(int x, int y, int width, int height);
    // Presses the keys of `chord` (evdev codes) in order and releases them in reverse.
    bool type(const std::vector<int>& chord);
    // The pointer to (x, y), in the stage's pixels.
    bool move(int x, int y);
    // The left button pressed or released where the pointer is.
    bool button(bool pressed);
    // Takes the seat's keyboard away and gives it back `times` times (each a remote desktop
    // session's own), then makes the session's own keyboard and pointer again. A client learns of
    // the last keyboard only after mutter has made it: a key sent before the client has asked for
    // it reaches no one.
    bool come_and_go(int times);
    // What JavaScript `code` gives in the shell, as JSON.
    std::optional<std::string> eval(const std::string& code);
    // The monitor's scale as mutter has it now.
    std::optional<double> monitor_scale();
    void kill_compositor();
    const std::string& last_error() const { return driver_error_.empty() ? driver_.last_error() : driver_error_; }
    // What the last look for a window found: focus, full screen, frame, app id and title.
    const std::string& last_seen() const { return last_seen_; }

private:
    DesktopFolder folder_{"gnome"};
    ProcessGroup shell_;
    DesktopDriver driver_;
    std::string problem_;
    std::string make_input_devices(std::chrono::steady_clock::time_point deadline);

    std::string last_seen_;
    std::string driver_error_;
    int width_px_{0};
    int height_px_{0};
    int shots_{0};
};

}  // namespace quelfar::testing
