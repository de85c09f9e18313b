// The Wayland window host (wayland_host.cpp): the lesson in a window of its own on a Wayland
// compositor, through libwayland-client and libxkbcommon opened at run time.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host::wayland {

// The host, or nullptr with nothing left open when WAYLAND_DISPLAY (or WAYLAND_SOCKET) names
// no compositor that can be used (wayland_connection.hpp), or libwayland-client or
// libxkbcommon is not installed.
platform::Host* open_wayland_host();

}  // namespace quelfar::host::wayland
