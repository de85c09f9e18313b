// Which host shows the program, decided once at start, before anything on any display changes:
//   1. the window: on Wayland first, when WAYLAND_DISPLAY (or WAYLAND_SOCKET) names a compositor
//      that takes the connection at once, lists its globals in time and offers a seat
//      (host/wayland/wayland_host.hpp); else on X11, when DISPLAY names a server that answers,
//      SDL2 is installed, its x11 driver starts and the window and what draws into it can be
//      made (hidden until the screen switches to graphics: host/sdl/window_host.hpp);
//   2. otherwise the console's own screen, when the controlling terminal is the Linux VT that the
//      console shows and its display can be taken (DRM master of a card, or /dev/fb0 where the
//      machine has no card): host/console/console_host.hpp;
//   3. otherwise the terminal, when a controlling terminal exists and TERM is set and not dumb;
//   4. otherwise the streams alone, where the screen mode fails with error 5.
// Each step that fails leaves nothing behind and goes on to the next. Before the first, on POSIX,
// a standard stream that is not open gets /dev/null (host/posix/streams.hpp), so that no
// descriptor a host opens takes its number.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

// The host for this run; it lives until the process ends. Called once, by the program's entry
// (lesson/main.cpp), before anything else. The POSIX chooser is host/choose_host.cpp, the page's
// host/web/web_choose_host.cpp, Windows's host/windows/windows_choose_host.cpp.
platform::Host& choose_host();

}  // namespace quelfar::host
