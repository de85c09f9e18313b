// Keeping libdbus from starting a session bus that would outlive the program, while SDL starts.
#pragma once

namespace quelfar::host::sdl {

// The session bus, which SDL asks libdbus for as it starts (for input methods and the screen
// saver). Where the environment names none, libdbus starts one (dbus-launch --autolaunch, which
// leaves a dbus-daemon running as long as the X server) unless it finds one: on a bare X server
// (a new Xvfb, a kiosk) the program would leave a process behind.
//
// Before SDL's video starts, with `x_display` the X display in the environment: where libdbus
// would start a session bus (no bus in the environment, and none that a dbus-launch advertised
// for this user and machine on the X server, asked only when `x_server_answers`), the
// environment names an address that libdbus takes as none, so that SDL, told there is no bus,
// goes on without D-Bus and tries no more; true when so. Elsewhere nothing changes: without an
// X display libdbus starts no bus.
bool keep_off_session_bus_start(const char* x_display, bool x_server_answers);
// Once SDL's video has started (or failed to): DBUS_SESSION_BUS_ADDRESS out of the environment
// again, as it was. libdbus has read it by then, and nothing started later inherits it.
void end_keeping_off_session_bus_start();

}  // namespace quelfar::host::sdl
