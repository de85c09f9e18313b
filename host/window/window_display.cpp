#include "host/window/window_display.hpp"

#include <dlfcn.h>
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
#include <utility>

// Last: Xlib's macros (None, Status, Bool, ...) must not reach the other headers.
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

bool x_events_already_read(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!window_info(window, info) || info.subsystem != SDL_SYSWM_X11) return false;
    void* x11 = loaded_library("libX11.so.6");
    if (x11 == nullptr) return false;
    const auto events_queued = reinterpret_cast<decltype(&XEventsQueued)>(dlsym(x11, "XEventsQueued"));
    return events_queued != nullptr && events_queued(info.info.x11.display, QueuedAlready) > 0;
}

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

namespace {

// The name of an input method that no X server has: SDL's XOpenIM asked for it finds none, at
// once, without reading the Compose table.
constexpr const char* no_input_method = "@im=quelfar-opened-after-the-first-frame";

// The user's XMODIFIERS while SDL is told of no input method; nullopt when it was not set.
std::optional<std::string> users_modifiers;
bool modifiers_put_off = false;

// The input method opened after the first frame, and what is needed to use it.
struct XInputMethod {
    XIM method{nullptr};
    XIC context{nullptr};
    decltype(&Xutf8LookupString) lookup{nullptr};
    decltype(&XDestroyIC) destroy_context{nullptr};
    decltype(&XCloseIM) close_method{nullptr};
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
    const int length =
        input_method.lookup(input_method.context, &key, text.data(), static_cast<int>(text.size()), &keysym, &status);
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
    if (input_method.context != nullptr || !window_info(window, info) || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    void* x11 = loaded_library("libX11.so.6");
    void* sdl = loaded_library(sdl_library);
    if (x11 == nullptr || sdl == nullptr) return false;
    const auto set_modifiers = reinterpret_cast<decltype(&XSetLocaleModifiers)>(dlsym(x11, "XSetLocaleModifiers"));
    const auto open_method = reinterpret_cast<decltype(&XOpenIM)>(dlsym(x11, "XOpenIM"));
    const auto create_context = reinterpret_cast<decltype(&XCreateIC)>(dlsym(x11, "XCreateIC"));
    const auto set_focus = reinterpret_cast<decltype(&XSetICFocus)>(dlsym(x11, "XSetICFocus"));
    const auto get_context_values = reinterpret_cast<decltype(&XGetICValues)>(dlsym(x11, "XGetICValues"));
    const auto get_attributes = reinterpret_cast<decltype(&XGetWindowAttributes)>(dlsym(x11, "XGetWindowAttributes"));
    const auto select_input = reinterpret_cast<decltype(&XSelectInput)>(dlsym(x11, "XSelectInput"));
    const auto detectable_repeat =
        reinterpret_cast<decltype(&XkbGetDetectableAutoRepeat)>(dlsym(x11, "XkbGetDetectableAutoRepeat"));
    const auto event_state = reinterpret_cast<decltype(&SDL_EventState)>(dlsym(sdl, "SDL_EventState"));
    const auto set_filter = reinterpret_cast<decltype(&SDL_SetEventFilter)>(dlsym(sdl, "SDL_SetEventFilter"));
    XInputMethod opened;
    opened.lookup = reinterpret_cast<decltype(&Xutf8LookupString)>(dlsym(x11, "Xutf8LookupString"));
    opened.destroy_context = reinterpret_cast<decltype(&XDestroyIC)>(dlsym(x11, "XDestroyIC"));
    opened.close_method = reinterpret_cast<decltype(&XCloseIM)>(dlsym(x11, "XCloseIM"));
    if (set_modifiers == nullptr || open_method == nullptr || create_context == nullptr || set_focus == nullptr ||
        get_context_values == nullptr || get_attributes == nullptr || select_input == nullptr ||
        detectable_repeat == nullptr || event_state == nullptr || set_filter == nullptr || opened.lookup == nullptr ||
        opened.destroy_context == nullptr || opened.close_method == nullptr) {
        return false;
    }
    // Where the server cannot tell held keys' repeats apart, SDL opened its own input method
    // all the same ("@im=none", whatever XMODIFIERS says): a second one would take the keys too.
    Bool repeat_detectable = False;
    (void)detectable_repeat(info.info.x11.display, &repeat_detectable);
    if (repeat_detectable != True) return false;
    // As SDL opens it: in the user's locale (whose Compose table it reads) and with the user's
    // XMODIFIERS, both put back afterwards.
    const char* locale_now = std::setlocale(LC_ALL, nullptr);
    const std::string program_locale = locale_now != nullptr ? locale_now : "C";
    const char* modifiers_now = set_modifiers(nullptr);
    const std::optional<std::string> program_modifiers =
        modifiers_now != nullptr ? std::optional<std::string>(modifiers_now) : std::nullopt;
    (void)std::setlocale(LC_ALL, "");
    (void)set_modifiers("");
    opened.method = open_method(info.info.x11.display, nullptr, nullptr, nullptr);
    (void)std::setlocale(LC_ALL, program_locale.c_str());
    if (program_modifiers) (void)set_modifiers(program_modifiers->c_str());
    if (opened.method == nullptr) return false;
    opened.context = create_context(opened.method, XNClientWindow, info.info.x11.window, XNFocusWindow,
                                    info.info.x11.window, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, nullptr);
    if (opened.context == nullptr) {
        opened.close_method(opened.method);
        return false;
    }
    // The events the method needs to see on the window (an input method server's may be more
    // than the keys SDL asks for).
    unsigned long wanted = 0;
    XWindowAttributes attributes{};
    if (get_context_values(opened.context, XNFilterEvents, &wanted, nullptr) == nullptr &&
        get_attributes(info.info.x11.display, info.info.x11.window, &attributes) != 0 &&
        (static_cast<unsigned long>(attributes.your_event_mask) & wanted) != wanted) {
        select_input(info.info.x11.display, info.info.x11.window,
                     static_cast<long>(static_cast<unsigned long>(attributes.your_event_mask) | wanted));
    }
    set_focus(opened.context);
    input_method = opened;
    set_filter(keep_x_key_presses, nullptr);
    (void)event_state(SDL_SYSWMEVENT, SDL_ENABLE);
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
        input_method.destroy_context(input_method.context);
        input_method.close_method(input_method.method);
    }
    input_method = XInputMethod{};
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
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr) return false;
    const auto open_display = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    const auto close_display = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    const auto intern_atom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
    const auto selection_owner = reinterpret_cast<decltype(&XGetSelectionOwner)>(dlsym(x11, "XGetSelectionOwner"));
    const passwd* user = ::getpwuid(::getuid());
    const std::string machine_id = dbus_machine_id();
    if (open_display == nullptr || close_display == nullptr || intern_atom == nullptr || selection_owner == nullptr ||
        user == nullptr || machine_id.empty()) {
        return false;
    }
    Display* display = open_display(x_display);
    if (display == nullptr) return false;
    const std::string selection = std::string("_DBUS_SESSION_BUS_SELECTION_") + user->pw_name + "_" + machine_id;
    // An atom that the server does not know yet names no selection that anyone owns.
    const Atom atom = intern_atom(display, selection.c_str(), True);
    const bool owned = atom != None && selection_owner(display, atom) != None;
    close_display(display);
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

}  // namespace quelfar::host
