#include "host/terminal/sixel_image.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace quelfar::host {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr int sixel_band_rows = 6;  // pixel rows per sixel character
constexpr char sixel_zero = '?';    // the sixel character with no pixel set (63)

// A run of one sixel character: `!n` followed by it, where that is shorter than the character n times.
void append_sixel_run(std::string& out, char sixel, int count) {
    if (count > 3) {
        out.push_back('!');
        out += std::to_string(count);
        out.push_back(sixel);
    } else {
        out.append(static_cast<std::size_t>(count), sixel);
    }
}

}  // namespace

std::string sixel_screen(const Framebuffer& framebuffer, int scale) {
    assert(scale >= 1 && scale <= largest_image_scale);
    const int width_px = screen_width_px * scale;
    const int height_px = screen_height_px * scale;
    std::string out = "\x1b[H";
    // P2 = 1: pixels that no colour sets keep what is under them (every pixel here is set).
    out += "\x1bP0;1;0q\"1;1;";
    out += std::to_string(width_px);
    out.push_back(';');
    out += std::to_string(height_px);
    for (int colour = 0; colour < platform::colour_count; ++colour) {
        const platform::PaletteEntry entry = platform::standard_palette[static_cast<std::size_t>(colour)];
        // Appended piece by piece: a chain of temporaries here gives GCC 12 at -O3 a false
        // overlap warning in its inlined copies (-Wrestrict).
        out.push_back('#');
        out += std::to_string(colour);
        out += ";2;";
        out += std::to_string(sixel_level(entry.red));
        out.push_back(';');
        out += std::to_string(sixel_level(entry.green));
        out.push_back(';');
        out += std::to_string(sixel_level(entry.blue));
    }

    // Each band: the sixel values of every screen column for each colour; a value covers
    // `scale` columns of the image, so a run on the screen is `scale` times as long in it.
    // On the heap: 10 KiB is too much for a frame that a small stack must still hold.
    std::vector<std::uint8_t> values(static_cast<std::size_t>(platform::colour_count) * screen_width_px);
    const auto values_of = [&](std::size_t colour) { return values.data() + colour * screen_width_px; };
    const int bands = (height_px + sixel_band_rows - 1) / sixel_band_rows;
    for (int band = 0; band < bands; ++band) {
        std::fill(values.begin(), values.end(), std::uint8_t{0});
        std::array<bool, platform::colour_count> used{};
        for (int bit = 0; bit < sixel_band_rows; ++bit) {
            const int y = band * sixel_band_rows + bit;
            if (y >= height_px) break;
            const std::uint8_t* line = &framebuffer.pixels()[static_cast<std::size_t>(y / scale) * screen_width_px];
            for (int x = 0; x < screen_width_px; ++x) {
                const std::size_t colour = line[x] & 0x0FU;
                values_of(colour)[x] |= static_cast<std::uint8_t>(1U << bit);
                used[colour] = true;
            }
        }
        if (band > 0) out.push_back('-');  // next band, first column
        bool first_colour = true;
        for (std::size_t colour = 0; colour < platform::colour_count; ++colour) {
            if (!used[colour]) continue;
            if (!first_colour) out.push_back('$');  // back to the band's first column
            first_colour = false;
            out.push_back('#');
            out += std::to_string(colour);
            const std::uint8_t* row = values_of(colour);
            // Trailing columns without this colour are left out.
            int end = screen_width_px;
            while (end > 0 && row[static_cast<std::size_t>(end - 1)] == 0) --end;
            for (int x = 0; x < end;) {
                int next = x + 1;
                while (next < end && row[static_cast<std::size_t>(next)] == row[static_cast<std::size_t>(x)]) ++next;
                append_sixel_run(out, static_cast<char>(sixel_zero + row[static_cast<std::size_t>(x)]),
                                 (next - x) * scale);
                x = next;
            }
        }
    }
    out += "\x1b\\";
    return out;
}

}  // namespace quelfar::host
