// The title of the program's window, on every host that has one (the SDL window, the Win32
// window): the module name without the blanks that fill its field. ASCII, so that each byte is
// one character in UTF-8 and one unit in UTF-16.
#pragma once

#include <string_view>

#include "platform/program.hpp"

namespace quelfar::host {

inline constexpr std::string_view window_title =
    platform::module_field.substr(0, platform::module_field.find_last_not_of(' ') + 1);
static_assert(window_title == "QUELFAR");

}  // namespace quelfar::host
