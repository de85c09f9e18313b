// libwayland-client and libxkbcommon, opened at run time through the one loader
// (host/posix/runtime_library.hpp), on the Wayland window's path only: the terminal's start
// neither waits for them nor holds their memory.
//
// The protocols' request wrappers, generated at build time by wayland-scanner, call
// libwayland's wl_proxy_* functions by name; wayland_protocols.hpp turns those names into calls
// through the table below. Code that includes that header names no wl_proxy_* member of the
// table itself.
#pragma once

#include <wayland-client-core.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include "host/posix/runtime_library.hpp"

// The functions of libwayland-client that the window calls.
#define QUELFAR_WAYLAND_CLIENT_SYMBOLS(F, T) \
    F(wl_display_connect_to_fd)              \
    F(wl_display_disconnect)                 \
    F(wl_display_get_fd)                     \
    F(wl_display_flush)                      \
    F(wl_display_dispatch_pending)           \
    F(wl_display_prepare_read)               \
    F(wl_display_read_events)                \
    F(wl_display_cancel_read)                \
    F(wl_proxy_marshal_flags)                \
    F(wl_proxy_add_listener)                 \
    F(wl_proxy_destroy)                      \
    F(wl_proxy_get_version)                  \
    F(wl_proxy_get_user_data)                \
    F(wl_proxy_set_user_data)

// The functions of libxkbcommon (and its compose tables) that the keyboard calls.
#define QUELFAR_XKBCOMMON_SYMBOLS(F, T)  \
    F(xkb_context_new)                   \
    F(xkb_context_unref)                 \
    F(xkb_keymap_new_from_string)        \
    F(xkb_keymap_unref)                  \
    F(xkb_keymap_key_get_name)           \
    F(xkb_state_new)                     \
    F(xkb_state_unref)                   \
    F(xkb_state_update_mask)             \
    F(xkb_state_key_get_one_sym)         \
    F(xkb_state_key_get_utf8)            \
    F(xkb_state_mod_name_is_active)      \
    F(xkb_compose_table_new_from_locale) \
    F(xkb_compose_table_unref)           \
    F(xkb_compose_state_new)             \
    F(xkb_compose_state_unref)           \
    F(xkb_compose_state_feed)            \
    F(xkb_compose_state_get_status)      \
    F(xkb_compose_state_get_utf8)        \
    F(xkb_compose_state_reset)

namespace quelfar::host::wayland {

struct WaylandClientApi {
    QUELFAR_SYMBOL_TABLE(QUELFAR_WAYLAND_CLIENT_SYMBOLS)
};

struct XkbCommonApi {
    QUELFAR_SYMBOL_TABLE(QUELFAR_XKBCOMMON_SYMBOLS)
};

// The tables, every name found; nullptr when the library is not installed. The library is
// loaded at the first call; later calls give the same answer.
inline const WaylandClientApi* load_wayland_client() {
    return load_symbols<WaylandClientApi>("libwayland-client.so.0", SymbolBinding::lazy);
}
inline const XkbCommonApi* load_xkbcommon() {
    return load_symbols<XkbCommonApi>("libxkbcommon.so.0", SymbolBinding::lazy);
}

// The loaded table of libwayland-client: only called once load_wayland_client() has given one.
inline const WaylandClientApi& wayland_client() { return *load_wayland_client(); }

}  // namespace quelfar::host::wayland
