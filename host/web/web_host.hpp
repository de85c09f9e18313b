// The web host: the mode-12 screen on the page's canvas, keys from the page's keyboard. Built
// only by emscripten (web/CMakeLists.txt); the page it talks to is web/page.js.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

// The web host. The first call makes it: it listens to the page's keys and to taps on the
// canvas, and tells the page that the program is running. It lives until the page drops it.
platform::Host& web_host();

}  // namespace quelfar::host
