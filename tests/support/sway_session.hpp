// A real Wayland compositor for end-to-end tests of the window: sway, headless (no screen, no
// input devices, drawn by the pixman renderer), run as the unprivileged user nobody (sway will
// not run as root) with a runtime directory of its own, made 0700 for it. The tests, as root,
// may still connect to it.
//
//   SwaySession sway{1920, 1080};                   one output of 1920 x 1080, scale 1
//   Launched run = launch_program({path}, "", streams, sway.environment());
//   auto window = sway.window_of(run.pid(), 10000);  mapped and focused
//   sway.capture(*window)                            the window's pixels (grim)
//   sway.type({"-M", "ctrl", "-k", "Pause"})         keys, as wtype takes them
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/png_image.hpp"

namespace quelfar::testing {

// What the test packages lack for these tests (sway, grim, wtype), as Debian package names.
std::string missing_sway_packages();

// A window as sway's tree tells it.
struct SwayWindow {
    long id{0};
    int pid{0};
    std::string app_id;
    bool focused{false};
    bool fullscreen{false};
    // Where its contents are on the output, in the output's logical pixels.
    int x{0};
    int y{0};
    int width{0};
    int height{0};
};

class SwaySession {
public:
    // Starts sway with one output of `width_px` x `height_px` at `scale`, windows drawn
    // without borders or title bars; tiled over the output, or floating at the size they ask
    // for when `floating`.
    SwaySession(int width_px, int height_px, int scale = 1, bool floating = false);
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    bool started() const { return pid_ > 0 && !wayland_display_.empty(); }
    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR as "NAME=value", for launch_program.
    std::vector<std::string> environment() const;
    // The window of process `pid` once it is mapped, has the focus and has a size, waiting up
    // to `limit_ms`; nothing when it does not come.
    std::optional<SwayWindow> window_of(int pid, int limit_ms);
    // The window as it shows, in physical pixels (grim).
    std::optional<image::RgbImage> capture(const SwayWindow& window);
    // Sends keys with wtype and `arguments`, with 100 ms before and after for its keymap to
    // reach the window; true when wtype did it.
    bool type(const std::vector<std::string>& arguments);
    // Sends keys with wtype and `arguments` at once, without the wait either side: the virtual
    // keyboard comes, types and goes as fast as it can (the seat's keyboard capability with it).
    bool type_at_once(const std::vector<std::string>& arguments);
    // Runs a sway command (swaymsg); true when sway did it.
    bool command(const std::string& sway_command);
    // Ends the compositor at once (SIGKILL), as a crash does.
    void kill_compositor();

private:
    std::optional<std::string> run(const std::vector<std::string>& argv, int limit_ms = 10000);

    int pid_{-1};
    std::string runtime_dir_;
    std::string wayland_display_;
};

}  // namespace quelfar::testing
