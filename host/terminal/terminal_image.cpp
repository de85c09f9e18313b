/*
 * Expands the framebuffer's colour indices into packed RGB bytes, top row first, building each
 * widened row once and then repeating it whole to reach the scaled height.
 */
#include "host/terminal/terminal_image.hpp"

#include <cassert>

namespace quelfar::host {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

std::vector<std::uint8_t> screen_rgb(const Framebuffer& framebuffer, int scale) {
    assert(scale >= 1 && scale <= largest_image_scale);
    const auto width_px = static_cast<std::size_t>(screen_width_px) * static_cast<std::size_t>(scale);
    std::vector<std::uint8_t> rgb;
    // Exactly the final size, so no append reallocates: at scale 4, 2560 x 1920 x 3 = 14,745,600
    // bytes.
    rgb.reserve(width_px * static_cast<std::size_t>(screen_height_px) * static_cast<std::size_t>(scale) * 3);
    std::vector<std::uint8_t> line;
    line.reserve(width_px * 3);
    for (int y = 0; y < screen_height_px; ++y) {
        line.clear();
        for (int x = 0; x < screen_width_px; ++x) {
            // The mask keeps the palette index within 0-15.
            const platform::Rgb shown =
                platform::shown_colour(platform::standard_palette[framebuffer.pixel(x, y) & 0x0FU]);
            for (int i = 0; i < scale; ++i) line.insert(line.end(), {shown.red, shown.green, shown.blue});
        }
        for (int i = 0; i < scale; ++i) rgb.insert(rgb.end(), line.begin(), line.end());
    }
    return rgb;
}

}  // namespace quelfar::host
