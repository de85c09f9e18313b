#include "host/window/window_display.hpp"

#include <dlfcn.h>

#include <cstring>

// Last: Xlib's macros (None, Status, Bool, ...) must not reach the other headers.
#include <SDL_syswm.h>
#include <X11/Xatom.h>

namespace quelfar::host {
namespace {

// The display servers' client libraries, as SDL opened them; nullptr when SDL did not.
void* loaded_library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL); }

// What SDL says of the window's system: SDL_GetWindowWMInfo is declared with Xlib's types, so it
// is looked up here rather than in the table of window_sdl.hpp, which every window file includes.
bool window_info(SDL_Window* window, SDL_SysWMinfo& info) {
    std::memset(&info, 0, sizeof info);
    SDL_VERSION(&info.version);
    void* sdl = loaded_library(sdl_library);
    const auto get_info =
        sdl != nullptr ? reinterpret_cast<decltype(&SDL_GetWindowWMInfo)>(dlsym(sdl, "SDL_GetWindowWMInfo")) : nullptr;
    return window != nullptr && get_info != nullptr && get_info(window, &info) == SDL_TRUE;
}

void (*display_lost)() = nullptr;

// Xlib calls this when the connection to the X server breaks; it does not return.
int on_x_io_error(Display* /*display*/) {
    display_lost();
    return 0;  // not reached
}

}  // namespace

int display_connection_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!window_info(window, info)) return -1;
    if (info.subsystem == SDL_SYSWM_X11) {
        void* x11 = loaded_library("libX11.so.6");
        if (x11 == nullptr) return -1;
        const auto connection_number = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XConnectionNumber"));
        return connection_number != nullptr ? connection_number(info.info.x11.display) : -1;
    }
    if (info.subsystem == SDL_SYSWM_WAYLAND) {
        void* wayland = loaded_library("libwayland-client.so.0");
        if (wayland == nullptr) return -1;
        const auto get_fd = reinterpret_cast<int (*)(wl_display*)>(dlsym(wayland, "wl_display_get_fd"));
        return get_fd != nullptr ? get_fd(info.info.wl.display) : -1;
    }
    return -1;
}

bool window_manager_running(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!window_info(window, info)) return false;
    if (info.subsystem == SDL_SYSWM_WAYLAND) return true;
    if (info.subsystem != SDL_SYSWM_X11) return false;
    void* x11 = loaded_library("libX11.so.6");
    if (x11 == nullptr) return false;
    const auto intern_atom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
    const auto root_window = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(x11, "XDefaultRootWindow"));
    const auto get_property = reinterpret_cast<decltype(&XGetWindowProperty)>(dlsym(x11, "XGetWindowProperty"));
    const auto free_data = reinterpret_cast<decltype(&XFree)>(dlsym(x11, "XFree"));
    if (intern_atom == nullptr || root_window == nullptr || get_property == nullptr || free_data == nullptr) {
        return false;
    }
    Display* display = info.info.x11.display;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found =
        get_property(display, root_window(display), intern_atom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                     False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1;
    if (data != nullptr) free_data(data);
    return found;
}

bool call_on_x_connection_lost(void (*on_lost)()) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr) return false;
    const auto set_handler = reinterpret_cast<XIOErrorHandler (*)(XIOErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    if (set_handler == nullptr) return false;
    display_lost = on_lost;
    set_handler(on_x_io_error);
    return true;
}

}  // namespace quelfar::host
