// The window's keyboard: a wl_keyboard's keymap, modifiers and keys through xkbcommon, into the
// physical keyboard (host/common/physical_keyboard), which gives PC keys.
//
// Keys by physical key (wayland_keys.hpp), characters by the keymap's keysyms, composed through
// the locale's compose table (dead keys, Compose sequences: é, €), as on X11. Each key event is
// one press: a compositor sends no repeats, and the window makes none.
//
// A new keymap replaces the state whole: the new state is made from the new keymap before the
// old one is let go, and nothing of the old is used after.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/common/physical_keyboard.hpp"
#include "host/wayland/wayland_client.hpp"
#include "platform/keys.hpp"

namespace quelfar::host::wayland {

class XkbKeyboard {
public:
    explicit XkbKeyboard(const XkbCommonApi& xkb) : xkb_(xkb) {}
    ~XkbKeyboard();
    XkbKeyboard(const XkbKeyboard&) = delete;
    XkbKeyboard& operator=(const XkbKeyboard&) = delete;

    // The keymap of wl_keyboard.keymap (XKB v1 text in `fd`, `size` bytes); the fd is closed.
    // A keymap that cannot be read leaves the keyboard as it was.
    void take_keymap(int fd, std::uint32_t size);
    // wl_keyboard.modifiers.
    void take_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
    // The keyboard left the window: the modifiers it held are gone.
    void left();

    // What a key going down gives: Alt-Enter (the window's, not a key), or the PC keys.
    struct Press {
        bool alt_enter{false};
        std::vector<platform::PcKey> keys;
    };
    Press key_down(std::uint32_t evdev_code);
    // A key going up: the character entered with Alt on the keypad, when Alt goes up.
    std::optional<platform::PcKey> key_up(std::uint32_t evdev_code);

private:
    KeyModifiers modifiers() const;
    // The USB usage of the key with evdev code `evdev_code` under the current keymap.
    std::optional<int> usage_of(std::uint32_t evdev_code) const;

    const XkbCommonApi& xkb_;
    xkb_context* context_{nullptr};
    xkb_keymap* keymap_{nullptr};
    xkb_state* state_{nullptr};
    xkb_compose_table* compose_table_{nullptr};
    xkb_compose_state* compose_{nullptr};
    bool evdev_keymap_{true};  // the keymap names its keys by evdev codes (a physical keyboard's)
    bool right_alt_held_{false};
    PhysicalKeyboard keyboard_{};
};

}  // namespace quelfar::host::wayland
