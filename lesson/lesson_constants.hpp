// The lesson's constants: every argument that run_lesson passes, by section.
#pragma once

#include <cstdint>

#include "platform/strings.hpp"

namespace quelfar::lesson {

// --- the screen mode
inline constexpr std::int32_t screen_mode_640x480 = 12;

}  // namespace quelfar::lesson
