// The window's own title bar, where the compositor draws none (GNOME, weston): a strip across
// the top of the window, title_bar_height logical pixels high, with the title in the lesson's
// own 8 x 16 font and a close button, a square the bar's height at its right end with an X.
// Pure: what a point of the window hits, and the bar's pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quelfar::host::wayland {

// The bar's colours, as 0xRRGGBB.
inline constexpr std::uint32_t bar_colour = 0x303030;
inline constexpr std::uint32_t bar_text_colour = 0xE0E0E0;

// What a point at (x, y) logical pixels of a window `width` logical pixels wide hits, when the
// window has its own bar: the close button, the rest of the bar, or the picture below it.
enum class BarPart : std::uint8_t { picture, bar, close };
BarPart bar_part_at(double x, double y, int width);

// Draws the bar, `width_px` x `height_px` buffer pixels, at the top of `pixels` (0xXXRRGGBB,
// `stride_px` pixels a row): the title at the left and the close button at the right, each
// drawn at the largest whole number of buffer pixels per font pixel that fits the bar.
void draw_title_bar(std::span<std::uint32_t> pixels, int stride_px, int width_px, int height_px,
                    std::string_view title);

}  // namespace quelfar::host::wayland
