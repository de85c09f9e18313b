// The Windows window host: the mode-12 screen in a Win32 window drawn with GDI, keys from the
// window's keyboard messages.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host::windows {

// Whether this session has a desktop that shows windows: the process's window station is the
// interactive one. A service or an SSH session into Windows runs on an invisible one.
bool desktop_shows_windows();

// The window host, when the desktop can show a window: nullptr when it cannot, or when the
// window cannot be made. The window is made hidden here and appears with the first picture
// presented in graphics. The host lives until the process ends.
platform::Host* open_window_host();

}  // namespace quelfar::host::windows
