// What the graph services share among themselves: point conversion and the colour rule.
#pragma once

#include <cstdint>

#include "platform/machine.hpp"

namespace quelfar::platform {

// Converts the point in `slot` to a pixel position: through the world window when it is on,
// else as an offset from the viewport origin (integers as they are, singles rounded). The
// result becomes `last_point` and the slot is emptied. Rounding is to nearest, ties to even; a
// position beyond -32768..32767 saturates to the nearer bound. Error 5 in a text mode, for an
// empty slot and for a coordinate that is not a number.
PixelPoint convert_point(PointSlot& slot);

// The start of a figure: the first-point slot converted, or `last_point` when it is empty.
PixelPoint figure_start();

// The colour index that a colour argument selects: -1 the default, else the low 8 bits, where
// an index above 15 acts as 15.
constexpr std::uint8_t resolve_colour(std::int16_t colour, std::uint8_t default_colour) {
    constexpr std::uint8_t highest_colour = colour_count - 1;
    if (colour == -1) return default_colour;
    const auto low_bits = static_cast<std::uint8_t>(static_cast<std::uint16_t>(colour) & 0xFFU);
    return low_bits > highest_colour ? highest_colour : low_bits;
}

// The viewport as the columns and rows of the screen that it covers; empty (right < left or
// bottom < top) when it lies wholly off the screen.
constexpr Viewport on_screen(Viewport v) {
    auto clamp = [](int value, int low, int high) {
        return static_cast<std::int16_t>(value < low ? low : (value > high ? high : value));
    };
    if (v.right < 0 || v.bottom < 0 || v.left >= screen_width_px || v.top >= screen_height_px) {
        return Viewport{0, 0, -1, -1};
    }
    return Viewport{clamp(v.left, 0, screen_width_px - 1), clamp(v.top, 0, screen_height_px - 1),
                    clamp(v.right, 0, screen_width_px - 1), clamp(v.bottom, 0, screen_height_px - 1)};
}

}  // namespace quelfar::platform
