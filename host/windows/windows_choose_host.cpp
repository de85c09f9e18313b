// Which host shows the program on Windows, decided once at start, before anything on any display
// changes, in the order of the other systems:
//   1. the window, when the session's desktop shows windows and the window can be made;
//   2. otherwise the console, when the process has one (its own, or, for the GUI program, the
//      one of the shell it was typed in) that takes virtual-terminal sequences;
//   3. otherwise the streams alone, where the screen mode fails with error 5.
#include <windows.h>

#include "host/choose_host.hpp"
#include "host/windows/windows_console_host.hpp"
#include "host/windows/windows_streams_host.hpp"
#include "host/windows/windows_window_host.hpp"

namespace quelfar::host {

platform::Host& choose_host() {
    if (platform::Host* window = windows::open_window_host()) return *window;
    // The GUI program has no console of its own: where there is no desktop (an SSH session), it
    // draws on the console of the shell that started it.
    if (GetConsoleWindow() == nullptr) (void)AttachConsole(ATTACH_PARENT_PROCESS);
    if (platform::Host* console = windows::open_console_host()) return *console;
    static windows::WindowsStreamsHost streams;
    return streams;
}

}  // namespace quelfar::host
