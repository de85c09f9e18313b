// Which host shows the program on Windows, decided once at start, before anything on any display
// changes, in the order of the other systems:
//   1. the window, when the session's desktop shows windows and the window can be made;
//   2. otherwise the streams alone, where the screen mode fails with error 5.
#include "host/choose_host.hpp"
#include "host/windows/windows_streams_host.hpp"
#include "host/windows/windows_window_host.hpp"

namespace quelfar::host {

platform::Host& choose_host() {
    if (platform::Host* window = windows::open_window_host()) return *window;
    static windows::WindowsStreamsHost streams;
    return streams;
}

}  // namespace quelfar::host
