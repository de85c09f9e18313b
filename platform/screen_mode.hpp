// Selecting the screen mode.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace quelfar::platform {

// An optional argument of a service: present with its value, or absent.
using Arg = std::optional<std::int32_t>;
inline constexpr std::nullopt_t absent = std::nullopt;

// set_screen_mode({mode, colour switch, active page, visual page}): each optional, each 0-255.
// Mode 12 is 640 x 480 in 16 colours, with page 0 only; mode 0 is the text mode. Selecting what
// is already in force changes nothing. Error 5 for no argument, more than four, a value outside
// 0-255, a mode the display cannot show or a page it does not have; the screen stays as it was.
void set_screen_mode(std::initializer_list<Arg> args);

}  // namespace quelfar::platform
