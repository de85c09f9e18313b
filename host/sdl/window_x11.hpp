// libX11, loaded at run time, the copy that SDL's x11 driver opens too: the functions that the
// window calls itself on the connection that SDL made (window_display.cpp), and on a connection
// of its own to ask about the session bus before SDL starts (window_session_bus.cpp).
//
// Include it last: Xlib's macros (None, Status, Bool, ...) must not reach the other headers.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "host/posix/runtime_library.hpp"

namespace quelfar::host::sdl {

// Xlib's converter of an event as it comes off the connection into its queue: the event is
// dropped when it answers false.
using WireToEvent = Bool (*)(Display*, XEvent*, void*);
using SetWireToEvent = WireToEvent (*)(Display*, int, WireToEvent);

// The functions of libX11 that the window calls itself, on the connection that SDL's x11 driver
// made (XESetWireToEvent is declared by Xlib's internal header, which is not included).
#define QUELFAR_X11_SYMBOLS(F, T)       \
    F(XConnectionNumber)                \
    F(XEventsQueued)                    \
    F(XInternAtom)                      \
    F(XDefaultRootWindow)               \
    F(XGetWindowProperty)               \
    F(XFree)                            \
    T(XESetWireToEvent, SetWireToEvent) \
    F(XPutBackEvent)                    \
    F(XSetLocaleModifiers)              \
    F(XOpenIM)                          \
    F(XCloseIM)                         \
    F(XCreateIC)                        \
    F(XDestroyIC)                       \
    F(XSetICFocus)                      \
    F(XGetICValues)                     \
    F(Xutf8LookupString)                \
    F(XGetWindowAttributes)             \
    F(XSelectInput)                     \
    F(XkbGetDetectableAutoRepeat)       \
    F(XSetIOErrorHandler)               \
    F(XSetErrorHandler)                 \
    F(XSync)                            \
    F(XOpenDisplay)                     \
    F(XCloseDisplay)                    \
    F(XGetSelectionOwner)

struct X11Api {
    QUELFAR_SYMBOL_TABLE(QUELFAR_X11_SYMBOLS)
};

// libX11's table, the copy that SDL's x11 driver opens too, loaded at the first call (before
// SDL's video starts on an X server, by call_on_x_connection_lost); nullptr when libX11 is not
// installed.
inline const X11Api* load_x11() { return load_symbols<X11Api>("libX11.so.6", SymbolBinding::now); }

}  // namespace quelfar::host::sdl
