// The screen as 24-bit RGB, for the tests, the figures and the benchmarks that weigh the terminal
// images against the pixels they show: what a terminal would be sent without an image format.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "host/terminal/terminal_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::testing {

// The screen's pixels at `scale` (1 to host::largest_image_scale) as 24-bit RGB in the standard
// palette, row-major, top row first.
inline std::vector<std::uint8_t> screen_rgb(const platform::Framebuffer& framebuffer, int scale) {
    assert(scale >= 1 && scale <= host::largest_image_scale);
    const auto width_px = static_cast<std::size_t>(platform::screen_width_px) * static_cast<std::size_t>(scale);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(width_px * static_cast<std::size_t>(platform::screen_height_px) * static_cast<std::size_t>(scale) * 3);
    std::vector<std::uint8_t> line;
    line.reserve(width_px * 3);
    for (int y = 0; y < platform::screen_height_px; ++y) {
        line.clear();
        for (int x = 0; x < platform::screen_width_px; ++x) {
            const platform::Rgb shown =
                platform::shown_colour(platform::standard_palette[framebuffer.pixel(x, y) & 0x0FU]);
            for (int i = 0; i < scale; ++i) line.insert(line.end(), {shown.red, shown.green, shown.blue});
        }
        for (int i = 0; i < scale; ++i) rgb.insert(rgb.end(), line.begin(), line.end());
    }
    return rgb;
}

}  // namespace quelfar::testing
