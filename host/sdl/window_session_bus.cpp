#include "host/sdl/window_session_bus.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Last: Xlib's macros must not reach the other headers.
#include "host/sdl/window_x11.hpp"

namespace quelfar::host::sdl {
namespace {

// An address of the session bus that libdbus knows as none: no transport has that name, so
// libdbus fails at once with "Unknown address type" and starts nothing.
constexpr const char* no_session_bus = "disabled:";
bool session_bus_kept_off = false;

// The machine's D-Bus id, read where libdbus reads it; empty when neither file has one.
std::string dbus_machine_id() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (std::getline(in, id) && id.size() == 32) return id;
    }
    return {};
}

// Whether the X server of `x_display` has a session bus of this user on this machine: the
// selection that dbus-launch owns for the bus it started (_DBUS_SESSION_BUS_SELECTION_<user>_
// <machine id>), which it looks up before it starts another.
bool session_bus_on_x_server(const char* x_display) {
    const X11Api* const x11 = load_x11();
    const passwd* user = ::getpwuid(::getuid());
    const std::string machine_id = dbus_machine_id();
    if (x11 == nullptr || user == nullptr || machine_id.empty()) return false;
    Display* display = x11->XOpenDisplay(x_display);
    if (display == nullptr) return false;
    const std::string selection = std::string("_DBUS_SESSION_BUS_SELECTION_") + user->pw_name + "_" + machine_id;
    // An atom that the server does not know yet names no selection that anyone owns.
    const Atom atom = x11->XInternAtom(display, selection.c_str(), True);
    const bool owned = atom != None && x11->XGetSelectionOwner(display, atom) != None;
    x11->XCloseDisplay(display);
    return owned;
}

// Whether the environment leads libdbus to a session bus: DBUS_SESSION_BUS_ADDRESS is set, or
// the user's bus is at $XDG_RUNTIME_DIR/bus (a systemd or elogind login), which libdbus takes
// when the socket is this user's.
bool session_bus_in_environment() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
    if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir != nullptr && *runtime_dir == '/') {
        struct stat bus {};
        if (::stat((std::string(runtime_dir) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode) &&
            bus.st_uid == ::getuid()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool keep_off_session_bus_start(const char* x_display, bool x_server_answers) {
    // Without an X display libdbus starts no bus: dbus-launch has nowhere to advertise it.
    if (x_display == nullptr || *x_display == '\0' || session_bus_in_environment() ||
        (x_server_answers && session_bus_on_x_server(x_display))) {
        return false;
    }
    session_bus_kept_off = ::setenv("DBUS_SESSION_BUS_ADDRESS", no_session_bus, 1) == 0;
    return session_bus_kept_off;
}

void end_keeping_off_session_bus_start() {
    if (!session_bus_kept_off) return;
    session_bus_kept_off = false;
    (void)::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace quelfar::host::sdl
