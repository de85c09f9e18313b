// Whether an X server can be used at all, asked before SDL opens it: SDL waits for ever on an
// X server that does not answer.
//
// Each question is bounded: a server that has not answered within display_answer_limit_ms is
// taken as none. The X server is asked over its own socket (a local one, or TCP for a display on
// a host, as ssh's X forwarding sets), with the connection set-up that every X client sends
// first. (A Wayland compositor is asked by the Wayland host: host/wayland/wayland_connection.)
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

// The TCP address of an X display on a host ("host:N", "host:N.S", "tcp/host:N", "[v6]:N",
// "inet6/v6:N"): the host as written (brackets taken off) and the port, 6000 + N; nothing for a
// local display, a path or a name Xlib would not take for a TCP display (DECnet's "host::N").
struct XTcpAddress {
    std::string host;
    int port{0};
    bool operator==(const XTcpAddress&) const = default;
};
std::optional<XTcpAddress> x_display_tcp_address(std::string_view display);

// Whether the X server of `display` answers the connection set-up within `limit_ms`, with its
// whole reply (the 8-byte header and the words it announces; refused for want of authority
// counts: the server is there). A connection that the other end closes before saying anything
// counts too: ssh's X forwarding closes one whose set-up lacks its cookie, and Xlib, which sends
// it, gets through. False when no server listens, when it takes longer, and when it stops in the
// middle of its reply. True, without asking, for a display of another form (a path).
bool x_server_answers(std::string_view display, int limit_ms);

}  // namespace quelfar::host::sdl
