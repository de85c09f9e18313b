#include "host/window/window_display.hpp"

#include <dlfcn.h>

#include <array>
#include <cstddef>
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

// Xlib's converter of an event as it comes off the connection into its queue: the event is
// dropped when it answers false.
using WireToEvent = Bool (*)(Display*, XEvent*, void*);
using SetWireToEvent = WireToEvent (*)(Display*, int, WireToEvent);

// The events of which only the last counts, and which SDL answers with requests of its own,
// some waiting for the server's reply: a new size and place; the pointer coming in or going
// out, and with it the keyboard's focus and the state of its keys (on a desktop where the focus
// follows the pointer), as at each resize that takes the window from under the pointer; and
// the window's contents lost. Each slot keeps the last event of its kinds held back.
struct HeldKind {
    int type;               // the X event type
    int slot;               // the slot of held_events that keeps its last event
    bool of_the_window;     // only the window's own events are held (a keymap has no window)
    WireToEvent converter;  // Xlib's own converter of it, while it is held
};
std::array<HeldKind, 7> held_kinds{{
    //  type            slot  of_the_window  converter
    {ConfigureNotify, 0, true, nullptr},
    {EnterNotify, 1, true, nullptr},
    {LeaveNotify, 1, true, nullptr},
    {FocusIn, 2, true, nullptr},
    {FocusOut, 2, true, nullptr},
    {KeymapNotify, 3, false, nullptr},
    {Expose, 4, true, nullptr},
}};
constexpr std::size_t held_slots = 5;

SetWireToEvent set_wire_to_event = nullptr;
decltype(&XPutBackEvent) put_back_event = nullptr;
Display* held_display = nullptr;               // the connection whose events are held, or nullptr
Window held_window = 0;                        //   and the window they are of
std::array<XEvent, held_slots> held_events{};  // the last event of each slot held back
std::array<bool, held_slots> event_held{};     //   when there is one

Bool hold_event(Display* display, XEvent* event, void* wire) {
    for (const HeldKind& kind : held_kinds) {
        if (kind.type != (static_cast<const unsigned char*>(wire)[0] & 0x7F)) continue;
        const Bool kept = kind.converter(display, event, wire);
        if (kept != True || (kind.of_the_window && event->xany.window != held_window)) return kept;
        held_events[static_cast<std::size_t>(kind.slot)] = *event;
        event_held[static_cast<std::size_t>(kind.slot)] = true;
        return False;
    }
    return False;  // not reached: only the kinds held are converted here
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

void hold_repeated_events(SDL_Window* window, bool hold) {
    if (!hold) {
        if (held_display == nullptr) return;
        (void)put_back_held_events();
        for (HeldKind& kind : held_kinds) (void)set_wire_to_event(held_display, kind.type, kind.converter);
        held_display = nullptr;
        return;
    }
    SDL_SysWMinfo info;
    if (held_display != nullptr || !window_info(window, info) || info.subsystem != SDL_SYSWM_X11) return;
    void* x11 = loaded_library("libX11.so.6");
    if (x11 == nullptr) return;
    set_wire_to_event = reinterpret_cast<SetWireToEvent>(dlsym(x11, "XESetWireToEvent"));
    put_back_event = reinterpret_cast<decltype(&XPutBackEvent)>(dlsym(x11, "XPutBackEvent"));
    if (set_wire_to_event == nullptr || put_back_event == nullptr) return;
    held_display = info.info.x11.display;
    held_window = info.info.x11.window;
    for (HeldKind& kind : held_kinds) kind.converter = set_wire_to_event(held_display, kind.type, hold_event);
}

bool put_back_held_events() {
    if (held_display == nullptr) return false;
    bool put_back = false;
    // Each event put back goes to the front of the queue: the last slot first, so that SDL
    // takes them in the order the server sends them.
    for (std::size_t slot = held_slots; slot-- > 0;) {
        if (!event_held[slot]) continue;
        event_held[slot] = false;
        put_back_event(held_display, &held_events[slot]);
        put_back = true;
    }
    return put_back;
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
