// The Wayland window's keys in the terms of the physical keyboard (host/common/physical_keyboard),
// which turns them into PC keys. Pure.
//
// A key event names its key by its evdev code, which for the keys of the PC's keyboard is the
// key's set-1 scan code (Esc 1, A 30, F12 88); the keys the enhanced keyboard added send their
// scan code after an E0 prefix (the arrows, Insert, Home, keypad Enter, the right Ctrl and Alt),
// and evdev numbers them apart (Up 103 where the PC sends E0 48). Both become the key's USB usage.
//
// A keymap that does not number its keys by evdev codes (a virtual keyboard's, such as wtype's,
// which gives each key it types a code of its own) says nothing about positions: there the key
// is the one its keysym names at the US position (XKB_KEY_Return is Enter, XKB_KEY_q is Q).
#pragma once

#include <cstdint>
#include <optional>

namespace quelfar::host::wayland {

// The USB usage of the key with evdev code `evdev_code`, or nothing for a key without one.
std::optional<int> usage_of_evdev_code(std::uint32_t evdev_code);

// The USB usage of the key that `keysym` (an xkb keysym) is at on the US layout, or nothing.
std::optional<int> usage_of_keysym(std::uint32_t keysym);

}  // namespace quelfar::host::wayland
