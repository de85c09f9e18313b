/*
 * Turns a screenshot back into palette indices and checks it strictly on the way.
 * read_back_centred derives scale and offsets from the shot's size for read_back, which samples
 * each block's top-left pixel, compares the rest of the block with it, then scans the border.
 * Wrong pixels are counted rather than ending the read, so the caller still gets a whole screen.
 */
#include "tests/support/window_read_back.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/screen.hpp"

namespace quelfar::testing {

using platform::screen_height_px;
using platform::screen_width_px;

ReadBack read_back(const image::RgbImage& shot, int scale, int left, int top) {
    ReadBack result;
    const int width = screen_width_px * scale;
    const int height = screen_height_px * scale;
    // Checked before the first pixel is read, because the loops below rely on every block lying
    // inside the shot.
    if (left < 0 || top < 0 || left + width > shot.width_px || top + height > shot.height_px) {
        result.problem = "the window is " + std::to_string(shot.width_px) + " x " + std::to_string(shot.height_px);
        return result;
    }
    int odd_blocks = 0;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            const image::Rgb colour = shot.at(left + x * scale, top + y * scale);
            bool uniform = true;
            for (int dy = 0; dy < scale && uniform; ++dy) {
                for (int dx = 0; dx < scale && uniform; ++dx) {
                    uniform = shot.at(left + x * scale + dx, top + y * scale + dy) == colour;
                }
            }
            int index = -1;
            // The search runs to the end, so of two entries shown alike the higher index wins.
            for (int i = 0; i < platform::colour_count; ++i) {
                if (image::shown_colour(platform::standard_palette[static_cast<std::size_t>(i)]) == colour) index = i;
            }
            if (!uniform || index < 0) ++odd_blocks;
            result.screen.set_pixel(x, y, static_cast<std::uint8_t>(index < 0 ? 0 : index));
        }
    }
    int border_pixels = 0;
    for (int y = 0; y < shot.height_px; ++y) {
        for (int x = 0; x < shot.width_px; ++x) {
            const bool inside = x >= left && x < left + width && y >= top && y < top + height;
            if (!inside && !(shot.at(x, y) == image::Rgb{0, 0, 0})) ++border_pixels;
        }
    }
    if (odd_blocks > 0) result.problem += std::to_string(odd_blocks) + " blocks not of one palette colour; ";
    if (border_pixels > 0) result.problem += std::to_string(border_pixels) + " border pixels not black";
    return result;
}

ReadBack read_back_centred(const image::RgbImage& shot, int& scale) {
    // A 1920 x 1080 shot gives min(3, 2) = 2, a 1280 x 960 picture and offsets 320 and 60. A shot
    // smaller than the screen still gets scale 1, which read_back refuses.
    scale = std::max(1, std::min(shot.width_px / screen_width_px, shot.height_px / screen_height_px));
    return read_back(shot, scale, (shot.width_px - screen_width_px * scale) / 2,
                     (shot.height_px - screen_height_px * scale) / 2);
}

}  // namespace quelfar::testing
