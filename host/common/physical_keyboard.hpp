// The physical keyboard: key events by physical key (USB usage ID) and typed text in, PC key
// events out. Shared by every back-end that reports physical keys: the window (SDL's scan codes
// are USB usages), the page (KeyboardEvent.code names them) and Windows (its keyboard scan codes
// turned into USB usages).
//
// A pure object. The back-end hands it every key-down, key-up and text event in the order they
// came; it answers with the PC key events that the keyboard buffer receives.
//
// Which event gives what:
//   - keys that never arrive as text (Enter, Esc, Backspace, Tab, the function and cursor keys,
//     every Ctrl and Alt combination) come from the key-down event, by physical key and
//     modifiers, through the PC key table (host/common/pc_keys);
//   - printable characters come from the text (UTF-8, as the user's layout makes them),
//     converted to code page 437; characters that code page 437 lacks give "?" (63);
//   - Ctrl+Pause is Ctrl-Break;
//   - Alt held while digits are typed on the numeric keypad enters a character by its decimal
//     code, given when Alt is released (modulo 256; code 0 gives nothing).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "host/common/pc_keys.hpp"
#include "platform/keys.hpp"

namespace quelfar::host {

// The modifiers of a key event, as the PC keyboard knows them.
struct KeyModifiers {
    bool shift{false};
    bool ctrl{false};
    bool alt{false};  // the left Alt only: the right one is AltGr on many layouts
    bool num_lock{false};
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

// The PC key at the physical key `usage` (a USB usage ID, host/common/usb_keys.hpp), or nothing
// for a key without a PC code (a modifier, Caps Lock, the Windows keys, ...). A keypad key is
// named by its cursor function: keypad 7 is PcKeyName::kp_home.
std::optional<PcKeyName> pc_key_name_of_usage(int usage);

// The PC key that a key-down of `usage` with `modifiers` gives by the key table alone, or nothing
// (the key gives its character through the text, or no key at all).
std::optional<platform::PcKey> pc_key_for(int usage, KeyModifiers modifiers);

class PhysicalKeyboard {
public:
    // A key went down (or repeats). The key it gives, if any.
    std::optional<platform::PcKey> key_down(int usage, KeyModifiers modifiers);
    // A key went up. Releasing Alt gives the character entered on the numeric keypad, if any.
    std::optional<platform::PcKey> key_up(int usage, KeyModifiers modifiers);
    // Text typed (UTF-8): its characters in code page 437, appended to `keys`. Text that arrives
    // while Ctrl or Alt is held is dropped: those combinations give their keys by physical key.
    void text_input(std::string_view utf8, std::vector<platform::PcKey>& keys);
    // The modifiers changed without a key event (a Wayland keyboard's modifiers event, or a
    // virtual keyboard that sets them alone): the text that follows is judged by them.
    void modifiers_changed(KeyModifiers modifiers) { held_ = modifiers; }

private:
    KeyModifiers held_{};        // the modifiers of the last key event
    bool entering_code_{false};  // Alt is held and keypad digits are being typed
    unsigned entered_code_{0};   // the code typed so far, modulo 256
};

}  // namespace quelfar::host
