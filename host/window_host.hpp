// The window host: the mode-12 screen in an SDL2 window, keys from the window's keyboard.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

// The window host, when a graphical display is reachable: nullptr when DISPLAY and
// WAYLAND_DISPLAY are both unset or empty, when SDL2 is not installed, or when its video
// subsystem does not start. The window itself appears when the display switches to graphics.
// The host lives until the process ends.
platform::Host* open_window_host();

}  // namespace quelfar::host
