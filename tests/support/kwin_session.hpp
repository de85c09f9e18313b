// KWin for end-to-end tests of the window: kwin_wayland on a virtual output (no screen, no input
// devices, drawn by Mesa's software renderer), in a session bus of its own, with its runtime
// directory and home in the build tree. KWin's binary carries the file capability
// cap_sys_resource, which a container may not grant: the session runs a copy without it.
//
//   KWinSession kwin{1920, 1080, 1.5};             one output of 1920 x 1080 logical pixels
//                                                   (2880 x 1620 device pixels)
//   Launched run = launch_program({path}, "", streams, kwin.environment());
//   auto window = kwin.window_of(run.pid(), 10000);  mapped and active
//   kwin.capture(*window)                            its contents, in device pixels (ScreenShot2)
//   kwin.type({29, 119})                             Ctrl+Pause, by evdev key code (fake input)
//   kwin.close(*window)                              as its title bar's close button does
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/png_image.hpp"
#include "tests/support/desktop_driver_client.hpp"

namespace quelfar::testing {

// What the test packages lack for these tests (kwin-wayland, dbus), as Debian package names.
std::string missing_kwin_packages();

// A window as a KWin script sees it.
struct KWinWindow {
    std::string id;  // KWin's internal id, which ScreenShot2 takes
    int pid{0};
    std::string app_id;
    std::string title;
    bool active{false};
    bool fullscreen{false};
    bool decorated{false};  // KWin draws its frame and title bar
    // Where its contents are, in the output's logical pixels.
    int x{0};
    int y{0};
    int width{0};
    int height{0};
};

class KWinSession {
public:
    // Starts KWin with one virtual output of `width` x `height` logical pixels at `scale` (KWin's
    // virtual output takes its size so: its mode is that size times the scale).
    KWinSession(int width, int height, double scale = 1);
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    bool started() const { return problem_.empty(); }
    // Why it did not start.
    const std::string& problem() const { return problem_; }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, the session bus and the home, as "NAME=value".
    std::vector<std::string> environment() const;
    // The window of process `pid` once it is mapped, active and has a size, waiting up to
    // `limit_ms`; nothing when it does not come.
    std::optional<KWinWindow> window_of(int pid, int limit_ms);
    // The window's contents as they show, without KWin's frame, in device pixels.
    std::optional<image::RgbImage> capture(const KWinWindow& window);
    // Presses the keys of `chord` (evdev codes) in order and releases them in reverse; true
    // when KWin took them.
    bool type(const std::vector<int>& chord);
    // Asks the window to close (a script's closeWindow), as its close button does.
    bool close(const KWinWindow& window);
    // Ends the compositor at once (SIGKILL), as a crash does.
    void kill_compositor();
    // What the driver last reported as wrong.
    const std::string& last_error() const { return driver_.last_error(); }

private:
    std::optional<std::string> script(const std::string& body);

    DesktopFolder folder_{"kwin"};
    ProcessGroup kwin_;
    DesktopDriver driver_;
    std::string problem_;
    int scripts_{0};
    bool keyboard_known_{false};
};

}  // namespace quelfar::testing
