#include "host/choose_host.hpp"

#include "host/console/console_host.hpp"
#include "host/posix/streams.hpp"
#include "host/streams/streams_host.hpp"
#include "host/terminal/terminal_host.hpp"
#if QUELFAR_HAVE_WAYLAND
#include "host/wayland/wayland_host.hpp"
#endif
#if QUELFAR_HAVE_WINDOW
#include "host/sdl/window_host.hpp"
#endif

namespace quelfar::host {

platform::Host& choose_host() {
    // Before any host opens a descriptor, so that none takes a closed standard stream's number.
    reserve_standard_streams();
#if QUELFAR_HAVE_WAYLAND
    // Before X: in a Wayland session DISPLAY names Xwayland, whose window the compositor would
    // scale (blurred at fractional scales) through one more layer.
    if (platform::Host* window = wayland::open_wayland_host()) return *window;
#endif
#if QUELFAR_HAVE_WINDOW
    if (platform::Host* window = sdl::open_window_host()) return *window;
#endif
    if (platform::Host* console = console::open_console_host()) return *console;
    if (platform::Host* terminal = open_terminal_host()) return *terminal;
    static StreamsHost streams;
    return streams;
}

}  // namespace quelfar::host
