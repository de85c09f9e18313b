// SDL's video for the window: which display server the environment names and can be used, and
// SDL's video started on it as the window needs it (its hints, its class, no X input method and
// no session bus started while SDL starts).
#pragma once

#include "host/sdl/window_sdl.hpp"

namespace quelfar::host::sdl {

// Whether the environment names an X server at all: DISPLAY is set and not empty. (A Wayland
// compositor is the Wayland host's, host/wayland/.)
bool display_named();

// The video driver for the display server that the environment names and that can be used:
// "x11" when DISPLAY names an X server that answers; nullptr when not.
const char* usable_video_driver();

// Starts SDL's video on `driver` ("x11"; SDL_VIDEODRIVER, when set, wins). True when it runs
// on SDL's x11 driver, which shows a window on a real display; false, with SDL shut down
// again, when not. `input_method_put_off` is set when SDL's x11 driver opened no X input method
// (put_off_x_input_method): the window opens it after its first frame.
bool start_sdl_video(const SdlApi& sdl, const char* driver, bool& input_method_put_off);

}  // namespace quelfar::host::sdl
