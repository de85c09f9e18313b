#include "host/sdl/window_display.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Last: Xlib's macros (None, Status, Bool, ...) must not reach the other headers.
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "host/sdl/window_x11.hpp"

namespace quelfar::host::sdl {
namespace {

static_assert(std::is_same_v<SdlGetWindowWmInfo, decltype(&::SDL_GetWindowWMInfo)>,
              "window_sdl.hpp types SDL_GetWindowWMInfo as SDL_syswm.h declares it");

// What SDL says of the window's system.
bool window_info(SDL_Window* window, SDL_SysWMinfo& info) {
    std::memset(&info, 0, sizeof info);
    SDL_VERSION(&info.version);
    const SdlApi* const sdl = load_sdl();
    return window != nullptr && sdl != nullptr && sdl->SDL_GetWindowWMInfo(window, &info) == SDL_TRUE;
}

// What SDL says of the window's system when it is an X server's, and libX11's table: false when
// the window is on another display or libX11 cannot be had.
bool x11_window_info(SDL_Window* window, SDL_SysWMinfo& info, const X11Api*& x11) {
    if (!window_info(window, info) || info.subsystem != SDL_SYSWM_X11) return false;
    x11 = load_x11();
    return x11 != nullptr;
}

void (*display_lost)() = nullptr;

// Xlib calls this when the connection to the X server breaks; it does not return.
int on_x_io_error(Display* /*display*/) {
    display_lost();
    return 0;  // not reached
}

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

const X11Api* held_x11 = nullptr;              // libX11, while events are held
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

bool x_events_already_read(SDL_Window* window) {
    SDL_SysWMinfo info;
    const X11Api* x11 = nullptr;
    return x11_window_info(window, info, x11) && x11->XEventsQueued(info.info.x11.display, QueuedAlready) > 0;
}

int display_connection_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!window_info(window, info)) return -1;
    if (info.subsystem == SDL_SYSWM_X11) {
        const X11Api* const x11 = load_x11();
        return x11 != nullptr ? x11->XConnectionNumber(info.info.x11.display) : -1;
    }
    return -1;
}

namespace {

// Whether an X error came while errors were being trapped.
bool error_trapped = false;
int trap_error(Display* /*display*/, XErrorEvent* /*error*/) {
    error_trapped = true;
    return 0;
}

// The window that the property `name` of `window` names, or 0 when it has none or `window`
// does not exist (the error trapped).
Window window_named_by(const X11Api& x11, Display* display, Window window, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (x11.XGetWindowProperty(display, window, name, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && count == 1 && format == 32) {
        named = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) x11.XFree(data);
    return named;
}

}  // namespace

bool window_manager_running(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!window_info(window, info)) return false;
    const X11Api* const x11 = info.subsystem == SDL_SYSWM_X11 ? load_x11() : nullptr;
    if (x11 == nullptr) return false;
    Display* display = info.info.x11.display;
    const Atom check = x11->XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // The root window always exists: asking it costs one round trip, all that a display without
    // a window manager pays.
    const Window named = window_named_by(*x11, display, x11->XDefaultRootWindow(display), check);
    if (named == 0) return false;
    // The window that the root names may be gone: asking for its property is then an error,
    // trapped here. The errors of requests made before are theirs, taken first by the handler
    // in place.
    (void)x11->XSync(display, False);
    error_trapped = false;
    const auto handler = x11->XSetErrorHandler(trap_error);
    const bool alive = window_named_by(*x11, display, named, check) == named && !error_trapped;
    (void)x11->XSync(display, False);
    (void)x11->XSetErrorHandler(handler);
    return alive;
}

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

const X11Api* watched_x11 = nullptr;      // libX11, while the window is watched
Display* watched_display = nullptr;       // the connection of the watched window, or nullptr
Window watched_window = 0;                //   and the window
bool destroyed = false;                   // it was destroyed by another client
ErrorHandler handler_before = nullptr;    // the error handler in place before the watch
WireToEvent destroy_converter = nullptr;  // Xlib's converter of DestroyNotify

int on_x_error(Display* display, XErrorEvent* error) {
    if (display == watched_display && error->resourceid == watched_window &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        destroyed = true;
        return 0;
    }
    return handler_before != nullptr ? handler_before(display, error) : 0;
}

Bool note_destroy(Display* display, XEvent* event, void* wire) {
    const Bool kept = destroy_converter(display, event, wire);
    if (kept == True && display == watched_display && event->xdestroywindow.window == watched_window) destroyed = true;
    return kept;
}

}  // namespace

void watch_for_window_destroyed(SDL_Window* window) {
    SDL_SysWMinfo info;
    const X11Api* x11 = nullptr;
    if (watched_display != nullptr || !x11_window_info(window, info, x11)) return;
    watched_x11 = x11;
    watched_display = info.info.x11.display;
    watched_window = info.info.x11.window;
    destroyed = false;
    handler_before = x11->XSetErrorHandler(on_x_error);
    destroy_converter = x11->XESetWireToEvent(watched_display, DestroyNotify, note_destroy);
}

bool window_destroyed() { return watched_display != nullptr && destroyed; }

void stop_watching_window(bool display_gone) {
    if (watched_display == nullptr) return;
    if (!display_gone) {
        (void)watched_x11->XSync(watched_display, False);
        (void)watched_x11->XESetWireToEvent(watched_display, DestroyNotify, destroy_converter);
        (void)watched_x11->XSetErrorHandler(handler_before);
    }
    watched_display = nullptr;
    watched_window = 0;
}

void hold_repeated_events(SDL_Window* window, bool hold) {
    if (!hold) {
        if (held_display == nullptr) return;
        (void)put_back_held_events();
        for (HeldKind& kind : held_kinds) (void)held_x11->XESetWireToEvent(held_display, kind.type, kind.converter);
        held_display = nullptr;
        return;
    }
    SDL_SysWMinfo info;
    const X11Api* x11 = nullptr;
    if (held_display != nullptr || !x11_window_info(window, info, x11)) return;
    held_x11 = x11;
    held_display = info.info.x11.display;
    held_window = info.info.x11.window;
    for (HeldKind& kind : held_kinds) kind.converter = x11->XESetWireToEvent(held_display, kind.type, hold_event);
}

bool put_back_held_events() {
    if (held_display == nullptr) return false;
    bool put_back = false;
    // Each event put back goes to the front of the queue: the last slot first, so that SDL
    // takes them in the order the server sends them.
    for (std::size_t slot = held_slots; slot-- > 0;) {
        if (!event_held[slot]) continue;
        event_held[slot] = false;
        held_x11->XPutBackEvent(held_display, &held_events[slot]);
        put_back = true;
    }
    return put_back;
}

namespace {

// The name of an input method that no X server has: SDL's XOpenIM asked for it finds none, at
// once, without reading the Compose table.
constexpr const char* no_input_method = "@im=quelfar-opened-after-the-first-frame";

// The user's XMODIFIERS while SDL is told of no input method; nullopt when it was not set.
std::optional<std::string> users_modifiers;
bool modifiers_put_off = false;

// The input method opened after the first frame, and libX11's table to use it with.
struct XInputMethod {
    XIM method{nullptr};
    XIC context{nullptr};
    const X11Api* x11{nullptr};
};
XInputMethod input_method;

// What a key press typed, looked up as SDL dispatched it. The lookup must be made then, in the
// order of the server's events: by the time the program takes the press from SDL's queue, SDL
// may have dispatched later events too, among them a change of the keyboard's mapping (a tool
// that types a character the keyboard lacks binds a spare key to it for one press, then unbinds
// it), and the press would be read with the mapping that came after it.
struct LookedUp {
    unsigned long serial{0};
    Time time{0};
    unsigned keycode{0};
    std::string text;
};
// Presses taken from SDL's queue in the order they were put in; a few more than a burst of
// typing, so that an entry is found although SDL's queue dropped a press.
constexpr std::size_t looked_up_slots = 32;
std::array<LookedUp, looked_up_slots> looked_up;
std::size_t looked_up_next = 0;

std::string text_of(XKeyEvent key) {
    std::array<char, 64> text{};
    KeySym keysym = 0;
    Status status = 0;
    const int length = input_method.x11->Xutf8LookupString(input_method.context, &key, text.data(),
                                                           static_cast<int>(text.size()), &keysym, &status);
    // A key that gives a control character (Return, Tab, Esc, Ctrl with a letter) gives its key
    // by its physical key, as SDL's own text events leave them out.
    if ((status != XLookupChars && status != XLookupBoth) || length <= 0 ||
        static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F) {
        return std::string{};
    }
    return std::string(text.data(), static_cast<std::size_t>(length));
}

// SDL's queue gets only the system events that are key presses: SDL passes on every X event,
// and in a storm of resizes the others would fill its queue. Each press is looked up here, as
// SDL dispatches it.
int keep_x_key_presses(void* /*unused*/, SDL_Event* event) {
    if (event->type != SDL_SYSWMEVENT) return 1;
    const SDL_SysWMmsg* message = event->syswm.msg;
    const bool key_press =
        message != nullptr && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == KeyPress;
    if (!key_press) return 0;
    if (input_method.context != nullptr) {
        const XKeyEvent& key = message->msg.x11.event.xkey;
        LookedUp& slot = looked_up[looked_up_next];
        looked_up_next = (looked_up_next + 1) % looked_up_slots;
        slot = LookedUp{key.serial, key.time, key.keycode, text_of(key)};
    }
    return 1;
}

}  // namespace

bool put_off_x_input_method() {
    const char* modifiers = std::getenv("XMODIFIERS");
    if (modifiers != nullptr &&
        (std::strstr(modifiers, "@im=ibus") != nullptr || std::strstr(modifiers, "@im=fcitx") != nullptr)) {
        return false;
    }
    users_modifiers = modifiers != nullptr ? std::optional<std::string>(modifiers) : std::nullopt;
    modifiers_put_off = ::setenv("XMODIFIERS", no_input_method, 1) == 0;
    return modifiers_put_off;
}

void end_putting_off_x_input_method() {
    if (!modifiers_put_off) return;
    modifiers_put_off = false;
    if (users_modifiers) {
        (void)::setenv("XMODIFIERS", users_modifiers->c_str(), 1);
    } else {
        (void)::unsetenv("XMODIFIERS");
    }
}

bool open_x_input_method(SDL_Window* window) {
    SDL_SysWMinfo info;
    const X11Api* x11 = nullptr;
    const SdlApi* const sdl = load_sdl();
    if (input_method.context != nullptr || sdl == nullptr || !x11_window_info(window, info, x11)) return false;
    // Where the server cannot tell held keys' repeats apart, SDL opened its own input method
    // all the same ("@im=none", whatever XMODIFIERS says): a second one would take the keys too.
    Bool repeat_detectable = False;
    (void)x11->XkbGetDetectableAutoRepeat(info.info.x11.display, &repeat_detectable);
    if (repeat_detectable != True) return false;
    // As SDL opens it: in the user's locale (whose Compose table it reads) and with the user's
    // XMODIFIERS, both put back afterwards.
    const char* locale_now = std::setlocale(LC_ALL, nullptr);
    const std::string program_locale = locale_now != nullptr ? locale_now : "C";
    const char* modifiers_now = x11->XSetLocaleModifiers(nullptr);
    const std::optional<std::string> program_modifiers =
        modifiers_now != nullptr ? std::optional<std::string>(modifiers_now) : std::nullopt;
    (void)std::setlocale(LC_ALL, "");
    (void)x11->XSetLocaleModifiers("");
    XInputMethod opened;
    opened.x11 = x11;
    opened.method = x11->XOpenIM(info.info.x11.display, nullptr, nullptr, nullptr);
    (void)std::setlocale(LC_ALL, program_locale.c_str());
    if (program_modifiers) (void)x11->XSetLocaleModifiers(program_modifiers->c_str());
    if (opened.method == nullptr) return false;
    opened.context = x11->XCreateIC(opened.method, XNClientWindow, info.info.x11.window, XNFocusWindow,
                                    info.info.x11.window, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, nullptr);
    if (opened.context == nullptr) {
        x11->XCloseIM(opened.method);
        return false;
    }
    // The events the method needs to see on the window (an input method server's may be more
    // than the keys SDL asks for).
    unsigned long wanted = 0;
    XWindowAttributes attributes{};
    if (x11->XGetICValues(opened.context, XNFilterEvents, &wanted, nullptr) == nullptr &&
        x11->XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) != 0 &&
        (static_cast<unsigned long>(attributes.your_event_mask) & wanted) != wanted) {
        x11->XSelectInput(info.info.x11.display, info.info.x11.window,
                          static_cast<long>(static_cast<unsigned long>(attributes.your_event_mask) | wanted));
    }
    x11->XSetICFocus(opened.context);
    input_method = opened;
    sdl->SDL_SetEventFilter(keep_x_key_presses, nullptr);
    (void)sdl->SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return true;
}

std::optional<std::string> x_key_text(const SDL_SysWMmsg* message, unsigned& keycode) {
    if (input_method.context == nullptr || message == nullptr || message->subsystem != SDL_SYSWM_X11 ||
        message->msg.x11.event.type != KeyPress) {
        return std::nullopt;
    }
    const XKeyEvent& key = message->msg.x11.event.xkey;
    keycode = key.keycode;
    for (LookedUp& entry : looked_up) {
        if (entry.serial == key.serial && entry.time == key.time && entry.keycode == key.keycode) {
            std::string text = std::move(entry.text);
            entry = LookedUp{};
            return text;
        }
    }
    // A press that SDL dispatched before the method was open.
    return text_of(key);
}

void close_x_input_method(bool display_gone) {
    if (input_method.context == nullptr) return;
    if (!display_gone) {
        input_method.x11->XDestroyIC(input_method.context);
        input_method.x11->XCloseIM(input_method.method);
    }
    input_method = XInputMethod{};
}

bool call_on_x_connection_lost(void (*on_lost)()) {
    const X11Api* const x11 = load_x11();
    if (x11 == nullptr) return false;
    display_lost = on_lost;
    x11->XSetIOErrorHandler(on_x_io_error);
    return true;
}

}  // namespace quelfar::host::sdl
