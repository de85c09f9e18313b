// The Wayland protocols the window speaks (the core protocol, xdg-shell, xdg-decoration,
// viewporter, fractional-scale), as wayland-scanner generates them from the system's XML into
// the build tree. Their inline request wrappers reach libwayland through the table of
// wayland_client.hpp: each wl_proxy_* name they call is that table's pointer. The interfaces
// they refer to (wl_surface_interface, ...) are the program's own, from the same XML.
#pragma once

#include "host/wayland/wayland_client.hpp"

// NOLINTBEGIN(cppcoreguidelines-macro-usage): the generated wrappers call these names
#define wl_proxy_marshal_flags ::quelfar::host::wayland::wayland_client().wl_proxy_marshal_flags
#define wl_proxy_add_listener ::quelfar::host::wayland::wayland_client().wl_proxy_add_listener
#define wl_proxy_destroy ::quelfar::host::wayland::wayland_client().wl_proxy_destroy
#define wl_proxy_get_version ::quelfar::host::wayland::wayland_client().wl_proxy_get_version
#define wl_proxy_get_user_data ::quelfar::host::wayland::wayland_client().wl_proxy_get_user_data
#define wl_proxy_set_user_data ::quelfar::host::wayland::wayland_client().wl_proxy_set_user_data
// NOLINTEND(cppcoreguidelines-macro-usage)

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wayland-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
