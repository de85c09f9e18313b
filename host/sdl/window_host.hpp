// The window host: the mode-12 screen in an SDL2 window, keys from the window's keyboard.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host::sdl {

// The window host, when a graphical display can show the window: nullptr, with SDL shut down
// again, when DISPLAY is unset or empty, when SDL2 is not installed, when its video does not
// start on SDL's x11 driver, or when the window or what
// draws into it cannot be made. The window is made hidden here and appears with the first
// picture presented in graphics. The host lives until the process ends.
platform::Host* open_window_host();

}  // namespace quelfar::host::sdl
