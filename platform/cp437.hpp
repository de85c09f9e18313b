// Code page 437 and Unicode: the character that each of the 256 codes shows on the PC screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quelfar::platform {

// The Unicode character shown for each code: the graphic forms for 1-31 and 127 (the PC screen
// draws them as glyphs, not as controls), U+0020 for 0, and the usual mapping elsewhere
// (179 -> U+2502, 244 -> U+2320, 245 -> U+2321, ...).
extern const std::array<char32_t, 256> cp437_to_unicode;

// The code that shows `ch`, or nothing when code page 437 has no such character. Controls
// U+0001-U+001F and U+007F map to their own codes, so typed control characters keep their value.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

}  // namespace quelfar::platform
