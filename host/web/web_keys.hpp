// The page's keyboard: the browser's key events in, PC key events out.
//
// A pure object, built on the physical keyboard (host/common/physical_keyboard): the page hands
// it every keydown and keyup of the document; it answers with the PC key the keyboard buffer
// receives and whether the lesson takes the key, in which case the page prevents the browser's
// default action.
//
// Which event gives what, by the physical keyboard's rules:
//   - a key goes by its physical key: KeyboardEvent.code names a USB key, so the PC key table
//     gives Enter, Esc, the function and cursor keys and every Ctrl and Alt combination;
//   - a character goes by KeyboardEvent.key, as the user's layout makes it, converted to code
//     page 437; a character that code page 437 lacks gives "?" (63);
//   - Ctrl+Pause is Ctrl-Break;
//   - Alt-Enter toggles fullscreen and gives no key;
//   - a key that gives nothing (a modifier alone, a dead key, Ctrl with a key of no PC code), a
//     key whose PC code is outside the lesson's key table (Ctrl-Up, Alt-Left: poll_key would
//     discard it, while the browser has a use for it) and every combination with Meta (Command,
//     the Windows key) are left to the browser.
// The right Alt is AltGr on many layouts (the browser may report it as Ctrl and Alt together):
// while it is held, Ctrl and Alt are ignored and the key's character counts.
#pragma once

#include <optional>
#include <string_view>

#include "host/common/physical_keyboard.hpp"
#include "platform/keys.hpp"

namespace quelfar::host {

// One keydown or keyup as the browser reports it.
struct WebKeyEvent {
    std::string_view code;  // KeyboardEvent.code: the physical key ("KeyA", "NumpadEnter"), or ""
    std::string_view key;   // KeyboardEvent.key: the character ("a", "é") or the key's name ("Enter")
    bool shift{false};      // shiftKey
    bool ctrl{false};       // ctrlKey
    bool alt{false};        // altKey
    bool repeat{false};     // the key is held and repeats
    bool meta{false};       // metaKey: Command or the Windows key, whose combinations are the system's
};

// What the page does with one key event.
struct WebKeyResult {
    std::optional<platform::PcKey> key;  // the key the keyboard buffer receives, if any
    bool taken{false};                   // the lesson takes the event: prevent the browser's default
    bool toggle_fullscreen{false};       // Alt-Enter was pressed (not repeated)
    friend bool operator==(const WebKeyResult&, const WebKeyResult&) = default;
};

// The USB usage ID (host/common/usb_keys.hpp) of the physical key that KeyboardEvent.code names, or
// nothing for a name the page does not know.
std::optional<int> usage_of_code(std::string_view code);

class WebKeyboard {
public:
    WebKeyResult key_down(const WebKeyEvent& event);
    WebKeyResult key_up(const WebKeyEvent& event);

private:
    // The PC modifiers of `event`, with AltGr taken out.
    KeyModifiers modifiers_of(const WebKeyEvent& event, int usage) const;

    PhysicalKeyboard keys_{};
    bool alt_graph_held_{false};  // the right Alt is down
};

}  // namespace quelfar::host
