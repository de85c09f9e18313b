// The Windows console host: the mode-12 screen as the 80 x 30 cells of a Windows console
// (conhost or Windows Terminal), drawn with virtual-terminal sequences by the terminal renderer,
// keys read with ReadConsoleInputW.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host::windows {

// The console host, when the process has a console that takes virtual-terminal sequences:
// nullptr otherwise, with nothing of the console changed. The host lives until the process ends.
platform::Host* open_console_host();

}  // namespace quelfar::host::windows
