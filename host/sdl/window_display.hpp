// The window's display connection as the operating system sees it: the socket to wait on, and
// what happens when it breaks. Its source calls libX11 (window_x11.hpp) on the connection that
// SDL's x11 driver made.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>

#include "host/sdl/window_sdl.hpp"

namespace quelfar::host::sdl {

// The file descriptor of the connection to the X server behind `window`, which becomes
// readable when the server sends anything; -1 when SDL does not say.
int display_connection_fd(SDL_Window* window);
// Whether Xlib holds events of `window`'s X connection already read off it, which a wait on
// the connection's descriptor would not see (a round trip reads every event sent before its
// answer); false where SDL does not say.
bool x_events_already_read(SDL_Window* window);

// Whether a window manager looks after the window: one runs on the X server. False when SDL
// does not say. A window
// manager that runs names on the root window (_NET_SUPPORTING_WM_CHECK) a window of its own that
// names itself the same way; one that crashed or was stopped leaves the root's properties
// behind, naming a window that is gone, and is taken for none.
bool window_manager_running(SDL_Window* window);

// From now on, `window` destroyed by another client (xdotool windowclose, a session's tool) is
// noted, whichever comes first: its DestroyNotify, or an error about it (BadWindow,
// BadDrawable) of the requests SDL and the window make on it meanwhile, which is taken here
// instead of Xlib's message and exit(1). Other errors go to the handler that was there before.
// Does nothing on another video driver.
void watch_for_window_destroyed(SDL_Window* window);
// Whether the watched window has been destroyed by another client.
bool window_destroyed();
// Once the window has been closed: waits for the server's answer to every request made so
// far, so that the errors they cause on a destroyed window come while they are still noted
// here, not to the handler SDL puts back as it shuts down; then stops watching. Only forgets
// the window when the display is gone.
void stop_watching_window(bool display_gone);

// Holds back, while `hold`, the events of `window` that come again and again in a storm of
// resizes and of which only the last counts: its new size and place, the pointer coming in or
// going out, the keyboard's focus and keys, its contents lost. SDL answers each with requests of
// its own, some waiting for the server's reply, so that a key would wait behind thousands of
// them. Only the last of each kind is kept; with `hold` false, holding stops and what is kept
// goes back into the queue. Does nothing on another video driver.
void hold_repeated_events(SDL_Window* window, bool hold);
// While holding: puts the last events held back into the queue, in the order they came, where
// SDL finds them; false when none came since the last time.
bool put_back_held_events();

// The X input method, which composes dead keys and Compose sequences into characters, opened
// after the window's first frame instead of before it. Opening it makes libX11 read and parse
// the locale's whole Compose table, several milliseconds that SDL's x11 driver would spend while
// it starts, before the window can show anything.
//
// Before SDL's video starts on the X server: unless the user's input method is IBus or Fcitx
// (which SDL reaches over D-Bus, opening the X input method itself for the keys they leave),
// SDL is told of an input method that does not exist, so that it opens none; true when so.
bool put_off_x_input_method();
// Once SDL's video has started (or failed to): the user's own XMODIFIERS back in the
// environment.
void end_putting_off_x_input_method();
// After the window's first frame: opens the user's input method for `window` and from then on
// has SDL pass on the X key presses (SDL_SYSWMEVENT), whose text x_key_text gives. False, with
// nothing changed, when no input method can be opened (SDL's own text events then stand).
bool open_x_input_method(SDL_Window* window);
// The characters that the X key press in `message` types through that input method, in UTF-8
// (empty for a key that types none, a control character, or a key the method holds as part of a
// sequence); nullopt when `message` is no X key press or no input method is open. `keycode` is
// the X key code of the press: 0 for a character that the method composed.
std::optional<std::string> x_key_text(const SDL_SysWMmsg* message, unsigned& keycode);
// Closes the input method, before the window goes; forgets it without a word to the server
// when the display is gone.
void close_x_input_method(bool display_gone);

// From now on, when a connection to an X server breaks, `on_lost` is called instead of Xlib's
// message and exit(1); it must not return (it may leave by siglongjmp). Loads libX11 (the copy
// SDL's x11 driver then opens too), so that the handler is there before the first connection is
// made. False when libX11 is not installed: SDL's x11 driver cannot start without it either.
bool call_on_x_connection_lost(void (*on_lost)());

}  // namespace quelfar::host::sdl
