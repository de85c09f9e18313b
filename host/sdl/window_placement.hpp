// Where the window goes and how big it is: the scale it opens at, the size it takes once its
// frame is known, and Alt-Enter's full screen, also where no window manager runs.
//
// The window is sized in physical pixels, so that a HiDPI desktop gets the same whole-number
// scale as any other, with its frame (the title bar and borders a window manager puts round
// it) inside the desktop's usable area.
#pragma once

#include <functional>

#include "host/sdl/window_sdl.hpp"

namespace quelfar::host::sdl {

// The frame round a window, in window units.
struct WindowFrame {
    int top{0};
    int left{0};
    int bottom{0};
    int right{0};
    bool none() const { return top == 0 && left == 0 && bottom == 0 && right == 0; }
};

class WindowPlacement {
public:
    explicit WindowPlacement(const SdlApi& sdl) : sdl_(sdl) {}

    // The scale a window opens at: what the first display's usable area allows when a window
    // unit is one pixel, with no frame (on Wayland, the room that await_frame gives).
    int opening_scale();
    // The frame of the `window` just shown. The window manager tells it a moment after the
    // window appears: while one runs, SDL's events are pumped and `sleep_ms` (which sleeps
    // until the display says something or that many milliseconds pass) is called until the
    // frame is known or a short wait is over. On Wayland, where no compositor tells it, the
    // room that a title bar, a panel and side borders take, at once.
    WindowFrame await_frame(SDL_Window* window, const std::function<void(int)>& sleep_ms);
    // Sizes and centres the shown `window`, with `frame` round it and `px_per_unit` physical
    // pixels per window unit, at the largest whole scale that fits the usable area of its
    // display. With no frame and a window unit of one pixel, the opening scale stands.
    void fit(SDL_Window* window, WindowFrame frame, double px_per_unit);
    // Alt-Enter: desktop full screen, or back. With no window manager to grant it, the window
    // covers the display itself and comes back to its place and size.
    void toggle_fullscreen(SDL_Window* window);

private:
    // The largest whole scale at which the window, with `frame_w_px` x `frame_h_px` of
    // decorations around it, fits the usable area of `display`, with `px_per_unit` physical
    // pixels per window unit; 1 when the display cannot say.
    int usable_scale(int display, double px_per_unit, int frame_w_px, int frame_h_px);

    const SdlApi& sdl_;
    bool covering_display_{false};  // with no window manager: the window covers the display
    SDL_Rect windowed_{};           //   and comes back to this place and size
};

}  // namespace quelfar::host::sdl
