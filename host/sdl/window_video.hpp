// SDL's video for the window: which display server the environment names and can be used, and
// SDL's video started on it as the window needs it (its hints, its class, no X input method and
// no session bus started while SDL starts).
#pragma once

#include "host/sdl/window_sdl.hpp"

namespace quelfar::host::sdl {

// Whether the environment names a display server at all: DISPLAY or WAYLAND_DISPLAY is set and
// not empty.
bool display_named();

// The video driver for the display server that the environment names and that can be used:
// "x11" when DISPLAY names an X server that answers, else "wayland" when WAYLAND_DISPLAY names a
// compositor that has a seat; nullptr when neither. Only what the environment names is tried: a
// Wayland library asked for a compositor that is not there complains on standard error.
const char* usable_video_driver();

// Starts SDL's video on `driver` ("x11" or "wayland"; SDL_VIDEODRIVER, when set, wins). True
// when it runs on a driver that shows a window on a real display; false, with SDL shut down
// again, when not. `input_method_put_off` is set when SDL's x11 driver opened no X input method
// (put_off_x_input_method): the window opens it after its first frame.
bool start_sdl_video(const SdlApi& sdl, const char* driver, bool& input_method_put_off);

}  // namespace quelfar::host::sdl
