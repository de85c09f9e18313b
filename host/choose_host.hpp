// Which host shows the program: the window when a graphical display is reachable and the window
// opens, the terminal when a controlling terminal exists, otherwise the streams alone.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

// The host for this run; it lives until the process ends.
platform::Host& choose_host();

}  // namespace quelfar::host
