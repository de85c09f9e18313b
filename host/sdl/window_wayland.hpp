// libwayland-client, loaded at run time as SDL's wayland driver loads it: the calls that ask a
// compositor before SDL starts whether it can be used (window_display_probe.cpp), and the
// connection's descriptor once SDL has made it (window_display.cpp).
#pragma once

#include <wayland-client-core.h>

#include "host/posix/runtime_library.hpp"

// The functions and interfaces of libwayland-client that the window uses. The two interfaces
// are declared in the protocol's header (wayland-client-protocol.h), which is not included: the
// probe makes its two requests itself, so their type is given here.
#define QUELFAR_WAYLAND_CLIENT_SYMBOLS(F, T)      \
    F(wl_display_connect_to_fd)                   \
    F(wl_display_disconnect)                      \
    F(wl_display_get_fd)                          \
    F(wl_display_flush)                           \
    F(wl_display_dispatch)                        \
    F(wl_proxy_marshal_constructor)               \
    F(wl_proxy_add_listener)                      \
    F(wl_proxy_destroy)                           \
    T(wl_registry_interface, const wl_interface*) \
    T(wl_callback_interface, const wl_interface*)

namespace quelfar::host::sdl {

struct WaylandClientApi {
    QUELFAR_SYMBOL_TABLE(QUELFAR_WAYLAND_CLIENT_SYMBOLS)
};

// The table, with every name found; nullptr when libwayland-client is not installed. Loads the
// library at the first call; later calls give the same answer.
inline const WaylandClientApi* load_wayland_client() {
    return load_symbols<WaylandClientApi>("libwayland-client.so.0", SymbolBinding::lazy);
}

}  // namespace quelfar::host::sdl
