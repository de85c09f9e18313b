// The mode-12 screen as a sixel image, for terminals that show sixel graphics (xterm -ti vt340,
// mlterm, foot, WezTerm, Konsole).
//
// The protocol as used here (DEC's sixel graphics, as the VT340 shows them):
//   DCS P1 ; P2 ; P3 q  <data>  ST     ESC P ... ESC \; P2 = 1: pixels that no colour sets keep
//                                      what is under them
//   " Pan ; Pad ; Ph ; Pv              raster attributes: a 1:1 pixel aspect, the image's size
//   # Pc ; 2 ; Pr ; Pg ; Pb            colour register Pc defined in RGB, each level 0-100 (%)
//   # Pc                               the colour in which the sixels that follow are drawn
//   ? to ~                             one sixel: a column of 6 pixels, bit 0 on top, the
//                                      character's code less 63
//   ! Pn <sixel>                       that sixel Pn times
//   $                                  back to the band's first column (to draw another colour)
//   -                                  the next band of 6 rows, first column
// The image is placed at the cursor's cell; a terminal moves the cursor to the row below it, and
// scrolls if that row is beyond the last.
//
// The image is scaled on the pixels themselves, never by the terminal (whose scaling by cells
// would filter): what a terminal shows is the framebuffer pixel for pixel at a whole scale. A
// pure function of plain data; the terminal host writes the bytes.
#pragma once

#include <cstdint>
#include <string>

#include "host/terminal/terminal_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::host {

// A sixel colour register's level (0-100) for a 0-63 palette level, rounded to the nearest.
// The 0-100 scale cannot name every 8-bit level: a decoder shows 21 (85 in 8 bits) as 33 % (84)
// and 42 (170) as 67 % (171), within 1 of the palette's colour and far from every other one.
constexpr int sixel_level(std::uint8_t value_0_63) { return (value_0_63 * 100 + 31) / 63; }

// The screen at `scale` (1 to largest_image_scale) as a sixel image at the top-left cell: cursor
// home, then a DCS string with raster attributes (1:1 pixels, 640 * scale x 480 * scale) and 16
// colour registers, each band of 6 rows as one run of sixels per colour that the band uses.
std::string sixel_screen(const platform::Framebuffer& framebuffer, int scale);

}  // namespace quelfar::host
