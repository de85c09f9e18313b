// The 8 x 16 font of code page 437 that the mode-12 screen draws its characters with.
//
// Each glyph is 16 rows of 8 pixels, top row first; in each row bit 7 is the leftmost pixel and
// a set bit is a pixel of the character. The table itself is generated (font_cp437.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace quelfar::platform {

inline constexpr int glyph_width_px = 8;
inline constexpr int glyph_height_px = 16;

using Glyph = std::array<std::uint8_t, glyph_height_px>;

// The glyph of every code page 437 code, indexed by the code.
extern const std::array<Glyph, 256> font_cp437;

}  // namespace quelfar::platform
