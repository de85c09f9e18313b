// Whether a display server can be used at all, asked before SDL opens it: SDL waits for ever on
// an X server that does not answer, and crashes on a Wayland compositor without a seat.
//
// Each question is bounded: a server that has not answered within display_answer_limit_ms is
// taken as none. The X server is asked over its own socket, with the connection set-up that
// every X client sends first; the Wayland compositor through libwayland-client, opened at run
// time as SDL opens it, for its list of globals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelfar::host::sdl {

// The longest a display server may take to answer the first question: 2 seconds.
inline constexpr int display_answer_limit_ms = 2000;

// The file-system socket of a local X display (":N", ":N.S", "unix:N", "unix:N.S"), or nothing
// for another form (a TCP host, a path): those are left for Xlib to reach.
std::optional<std::string> x_display_socket(std::string_view display);

// Whether the X server of `display` answers the connection set-up within `limit_ms`, with any
// answer (refused for want of authority counts: the server is there). False when no server
// listens on the display's socket; true, without asking, for a display that is not local.
bool x_server_answers(std::string_view display, int limit_ms);

// Whether libwayland can find the compositor's socket from WAYLAND_DISPLAY (`wayland_display`)
// and XDG_RUNTIME_DIR (`runtime_dir`; either may be null): a name relative to a runtime
// directory that is not set is no display, and libwayland would only complain on standard
// error.
bool wayland_socket_findable(const char* wayland_display, const char* runtime_dir);

// Whether the compositor that WAYLAND_DISPLAY names answers within `limit_ms` with a list of
// globals that has a seat (wl_seat): without one the window could take no key. False when
// libwayland-client is not installed or the compositor is not there.
bool wayland_compositor_has_seat(int limit_ms);

}  // namespace quelfar::host::sdl
