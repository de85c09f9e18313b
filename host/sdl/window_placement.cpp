/*
 * Works out the window's size and position from the display's bounds, the frame and the pixels per
 * window unit. Scales are computed in physical pixels, while SDL is given window units, so fit
 * converts both ways. The frame is known only after the window is shown: await_frame fetches it
 * and fit then corrects the opening size. The full-screen toggle keeps state of its own only where
 * no window manager runs.
 */
#include "host/sdl/window_placement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "host/common/screen_layout.hpp"
#include "host/sdl/window_display.hpp"
#include "platform/host_interface.hpp"

namespace quelfar::host::sdl {
namespace {

// How long a shown window waits for its window manager to tell the frame round it.
constexpr int frame_wait_ms = 250;

}  // namespace

using platform::screen_height_px;
using platform::screen_width_px;

int WindowPlacement::opening_scale() { return usable_scale(0, 1.0, 0, 0); }

int WindowPlacement::usable_scale(int display, double px_per_unit, int frame_w_px, int frame_h_px) {
    SDL_Rect usable{};
    // SDL reports an unknown display as a negative index, which ends here too.
    if (display < 0 || sdl_.SDL_GetDisplayUsableBounds(display, &usable) != 0) return 1;
    return framed_scale(static_cast<int>(usable.w * px_per_unit), static_cast<int>(usable.h * px_per_unit), frame_w_px,
                        frame_h_px);
}

WindowFrame WindowPlacement::await_frame(SDL_Window* window, const std::function<void(int)>& sleep_ms) {
    WindowFrame frame{};
    const auto frame_known = [&] {
        // A failed query counts as no frame.
        if (sdl_.SDL_GetWindowBordersSize(window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) {
            frame = WindowFrame{};
        }
        return !frame.none();
    };
    // With no window manager no frame will come, so the wait is skipped.
    if (frame_known() || !window_manager_running(window)) return frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frame_wait_ms);
    for (;;) {
        sdl_.SDL_PumpEvents();
        if (frame_known()) break;
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left_ms <= 0) break;
        // The time left is worked out anew each round, so early wake-ups do not lengthen the wait.
        sleep_ms(static_cast<int>(left_ms));
    }
    return frame;
}

void WindowPlacement::fit(SDL_Window* window, WindowFrame frame, double px_per_unit) {
    if (frame.none() && px_per_unit == 1.0) return;
    const int display = sdl_.SDL_GetWindowDisplayIndex(window);
    const int scale = usable_scale(display, px_per_unit, static_cast<int>((frame.left + frame.right) * px_per_unit),
                                   static_cast<int>((frame.top + frame.bottom) * px_per_unit));
    // Rounded up so that the scale still fits: 1280 pixels at 1.5 per unit need 853.3 units, and
    // 853 would fall short.
    const int w = static_cast<int>(std::ceil(screen_width_px * scale / px_per_unit));
    const int h = static_cast<int>(std::ceil(screen_height_px * scale / px_per_unit));
    int now_w = 0;
    int now_h = 0;
    sdl_.SDL_GetWindowSize(window, &now_w, &now_h);
    if (w == now_w && h == now_h) return;
    sdl_.SDL_SetWindowSize(window, w, h);
    const int where = display >= 0 ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)) : SDL_WINDOWPOS_CENTERED;
    sdl_.SDL_SetWindowPosition(window, where, where);
}

void WindowPlacement::toggle_fullscreen(SDL_Window* window) {
    // Checked first, because SDL's flags do not show this state.
    if (covering_display_) {
        covering_display_ = false;
        sdl_.SDL_SetWindowSize(window, windowed_.w, windowed_.h);
        sdl_.SDL_SetWindowPosition(window, windowed_.x, windowed_.y);
    } else if ((sdl_.SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        sdl_.SDL_SetWindowFullscreen(window, 0U);
    } else if (window_manager_running(window)) {
        sdl_.SDL_SetWindowFullscreen(window, static_cast<std::uint32_t>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    } else {
        // Desktop full screen is granted by a window manager; with none, SDL only believes the
        // window covers the display. The window covers it itself instead.
        SDL_Rect bounds{};
        if (sdl_.SDL_GetDisplayBounds(std::max(0, sdl_.SDL_GetWindowDisplayIndex(window)), &bounds) != 0) return;
        // The place and size are saved before the window is changed, or there would be nothing to
        // come back to.
        sdl_.SDL_GetWindowPosition(window, &windowed_.x, &windowed_.y);
        sdl_.SDL_GetWindowSize(window, &windowed_.w, &windowed_.h);
        sdl_.SDL_SetWindowPosition(window, bounds.x, bounds.y);
        sdl_.SDL_SetWindowSize(window, bounds.w, bounds.h);
        sdl_.SDL_RaiseWindow(window);
        covering_display_ = true;
    }
}

}  // namespace quelfar::host::sdl
