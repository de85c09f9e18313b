// Which host shows the program, decided once at start, before anything on any display changes:
//   1. the window, when DISPLAY or WAYLAND_DISPLAY names a display server, SDL2 is installed,
//      its video starts on a real display (SDL's x11 or wayland driver, never offscreen or
//      dummy), and the window and what draws into it can be made (hidden until the screen
//      switches to graphics);
//   2. otherwise the terminal, when a controlling terminal exists and TERM is set and not dumb;
//   3. otherwise the streams alone, where the screen mode fails with error 5.
// Each step that fails leaves nothing behind and goes on to the next.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

// The host for this run; it lives until the process ends.
platform::Host& choose_host();

}  // namespace quelfar::host
