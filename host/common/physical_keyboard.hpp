// The window's keyboard: key events by physical key in, PC key events out.
//
// A pure object. The window host hands it every key-down, key-up and text-input event in the
// order SDL delivers them; it answers with the PC key events that the keyboard buffer receives.
//
// Which event gives what:
//   - keys that never arrive as text (Enter, Esc, Backspace, Tab, the function and cursor keys,
//     every Ctrl and Alt combination) come from the key-down event, by SDL scan code (the
//     physical key) and modifiers, through one table row per key;
//   - printable characters come from text input (UTF-8, as the desktop's layout makes them),
//     converted to code page 437; characters that code page 437 lacks give "?" (63);
//   - Ctrl+Pause is Ctrl-Break;
//   - Alt held while digits are typed on the numeric keypad enters a character by its decimal
//     code, given when Alt is released (modulo 256; code 0 gives nothing).
// No SDL header is needed: a scan code is the key's USB usage ID (host/key_codes.hpp), which is
// what SDL's scan codes and the browser's KeyboardEvent.code both name, passed as int; modifiers
// are SDL_Keymod bits (key_mod:: in host/key_codes.hpp) passed as std::uint16_t.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keys.hpp"

namespace quelfar::host {

// The modifiers as the PC keyboard knows them.
struct KeyModifiers {
    bool shift{false};
    bool ctrl{false};
    bool alt{false};  // the left Alt only: the right one is AltGr on many layouts
    bool num_lock{false};
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

// The PC modifiers of an SDL modifier state (SDL_Keymod bits).
KeyModifiers modifiers_from_sdl(std::uint16_t sdl_mod);

// The PC key that a key-down of `sdl_scancode` with `modifiers` gives by the key table alone, or
// nothing (the key gives its character through text input, or no key at all).
std::optional<platform::PcKey> pc_key_for(int sdl_scancode, KeyModifiers modifiers);

class WindowKeyboard {
public:
    // A key went down (or repeats). The key it gives, if any.
    std::optional<platform::PcKey> key_down(int sdl_scancode, KeyModifiers modifiers);
    // A key went up. Releasing Alt gives the character entered on the numeric keypad, if any.
    std::optional<platform::PcKey> key_up(int sdl_scancode, KeyModifiers modifiers);
    // Text typed (UTF-8): its characters in code page 437, appended to `keys`. Text that arrives
    // while Ctrl or Alt is held is dropped: those combinations give their keys by scan code.
    void text_input(std::string_view utf8, std::vector<platform::PcKey>& keys);

private:
    KeyModifiers held_{};        // the modifiers of the last key event
    bool entering_code_{false};  // Alt is held and keypad digits are being typed
    unsigned entered_code_{0};   // the code typed so far, modulo 256
};

}  // namespace quelfar::host
