/*
 * Draws the window's own title bar into a pixel buffer and tells which part of the window a
 * pointer position is on. Drawing works in buffer pixels and hit testing in logical ones; they
 * agree because both make the close button a square as wide as the bar is high, at the right end.
 */
#include "host/wayland/wayland_title_bar.hpp"

#include <algorithm>
#include <cstddef>

#include "host/wayland/wayland_layout.hpp"
#include "platform/font_cp437.hpp"

namespace quelfar::host::wayland {
namespace {

using platform::glyph_height_px;
using platform::glyph_width_px;

struct Canvas {
    std::span<std::uint32_t> pixels;
    int stride_px;
    int width_px;
    int height_px;

    // Clips the rectangle to the bar, so callers may pass one that runs over an edge. Rows are
    // stride_px apart, which may be more than width_px.
    void fill(int x, int y, int w, int h, std::uint32_t colour) const {
        const int x0 = std::max(x, 0);
        const int y0 = std::max(y, 0);
        const int x1 = std::min(x + w, width_px);
        const int y1 = std::min(y + h, height_px);
        for (int row = y0; row < y1; ++row) {
            for (int column = x0; column < x1; ++column) {
                pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_px) +
                       static_cast<std::size_t>(column)] = colour;
            }
        }
    }
};

}  // namespace

// With a width of 640 the close button takes x from 608 up to 640; a position outside the bar
// counts as picture.
BarPart bar_part_at(double x, double y, int width) {
    if (y < 0 || y >= title_bar_height || x < 0 || x >= width) return BarPart::picture;
    return x >= width - title_bar_height ? BarPart::close : BarPart::bar;
}

void draw_title_bar(std::span<std::uint32_t> pixels, int stride_px, int width_px, int height_px,
                    std::string_view title) {
    const Canvas canvas{pixels, stride_px, width_px, height_px};
    canvas.fill(0, 0, width_px, height_px, bar_colour);
    // The font at a whole scale: a 16-pixel glyph in a bar of 32 logical pixels at any scale.
    const int dot = std::max(1, height_px / (2 * glyph_height_px));
    const int top = (height_px - glyph_height_px * dot) / 2;
    int left = top;
    // The byte is the CP437 code; the cast keeps codes from 0x80 up from becoming negative
    // indexes.
    for (const char c : title) {
        const platform::Glyph& glyph = platform::font_cp437[static_cast<unsigned char>(c)];
        for (int row = 0; row < glyph_height_px; ++row) {
            for (int column = 0; column < glyph_width_px; ++column) {
                // The top bit of a row is its leftmost dot.
                if ((glyph[static_cast<std::size_t>(row)] & (0x80U >> static_cast<unsigned>(column))) != 0) {
                    canvas.fill(left + column * dot, top + row * dot, dot, dot, bar_text_colour);
                }
            }
        }
        left += glyph_width_px * dot;
    }
    // The close button: the bar's height square at the right end, an X across its middle half.
    const int side = height_px;
    const int button_x = width_px - side;
    // In a bar 640 by 32 the button starts at 608 and the X covers 616 to 631 across and 8 to 23
    // down.
    const int cross = side / 2;
    const int from_x = button_x + (side - cross) / 2;
    const int from_y = (side - cross) / 2;
    for (int step = 0; step < cross; ++step) {
        canvas.fill(from_x + step, from_y + step, dot, dot, bar_text_colour);
        canvas.fill(from_x + cross - 1 - step, from_y + step, dot, dot, bar_text_colour);
    }
}

}  // namespace quelfar::host::wayland
