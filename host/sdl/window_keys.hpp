// The window's keys: SDL's key events in the terms of the physical keyboard
// (host/common/physical_keyboard), which turns them into PC keys.
//
// SDL's scan codes are the keys' USB usage IDs (SDL_SCANCODE_A is 4, SDL_SCANCODE_KP_ENTER 88),
// so a scan code is passed on as it is; the modifiers are SDL_Keymod bits, spelt out below so that
// this file needs no SDL header. The window's key tests check every constant against SDL's own.
#pragma once

#include <cstdint>

#include "host/common/physical_keyboard.hpp"

namespace quelfar::host::sdl {

namespace sdl_mod {

// The modifier bits of SDL's key events (SDL_Keymod).
// clang-format off
//                                         bit      modifier
inline constexpr std::uint16_t left_shift  = 0x0001;
inline constexpr std::uint16_t right_shift = 0x0002;
inline constexpr std::uint16_t left_ctrl   = 0x0040;
inline constexpr std::uint16_t right_ctrl  = 0x0080;
inline constexpr std::uint16_t left_alt    = 0x0100;
inline constexpr std::uint16_t right_alt   = 0x0200;
inline constexpr std::uint16_t num_lock    = 0x1000;
inline constexpr std::uint16_t caps_lock   = 0x2000;
// clang-format on
inline constexpr std::uint16_t shift = left_shift | right_shift;
inline constexpr std::uint16_t ctrl = left_ctrl | right_ctrl;

}  // namespace sdl_mod

// The USB usage ID of the physical key that SDL's `sdl_scancode` names: the same number.
constexpr int usage_of_sdl_scancode(int sdl_scancode) { return sdl_scancode; }

// The PC modifiers of an SDL modifier state (SDL_Keymod bits). The right Alt is left out: it is
// AltGr on many layouts, whose characters arrive as text.
KeyModifiers modifiers_from_sdl(std::uint16_t sdl_mod);

}  // namespace quelfar::host::sdl
