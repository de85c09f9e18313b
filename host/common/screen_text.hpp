// What a character cell of the mode-12 screen shows: the framebuffer read as 80 x 30 cells of
// 8 x 16 pixels, each one Unicode character in two PC colours. The terminal draws its cells from
// this, and the page gives the same text to assistive technology.
//
//   uniform cell            -> a blank (colour 0) or a full block in its colour
//   one glyph, two colours  -> that code page 437 character, mapped to Unicode
//   anything else           -> graphics: a block or box-drawing character chosen by indexing a
//                              table with a mask of the cell's pixels
//
// A pure function of the framebuffer; no terminal or page notion.
#pragma once

#include <array>
#include <cstdint>

#include "platform/screen.hpp"

namespace quelfar::host {

inline constexpr int cell_columns = 80;  // text columns of the mode-12 screen
inline constexpr int cell_rows = 30;     // text rows of the mode-12 screen
inline constexpr int cell_width_px = platform::screen_width_px / cell_columns;
inline constexpr int cell_height_px = platform::screen_height_px / cell_rows;
static_assert(cell_width_px == 8 && cell_height_px == 16);

// What one character cell shows.
struct CellLook {
    char32_t character{U' '};    // the Unicode character drawn in the cell
    std::uint8_t foreground{0};  // PC colour index 0-15 of the character
    std::uint8_t background{0};  // PC colour index 0-15 behind it
    friend constexpr bool operator==(const CellLook&, const CellLook&) = default;
};

// How the cell at 0-based `row` (0-29) and `column` (0-79) of `framebuffer` is shown.
CellLook classify_cell(const platform::Framebuffer& framebuffer, int row, int column);

// How the 80 cells of 0-based `row` (0-29) are shown, each as classify_cell gives it. The cells
// that are all colour 0, most of a screen, are found for the whole row in one pass over its
// pixels.
std::array<CellLook, cell_columns> classify_row(const platform::Framebuffer& framebuffer, int row);

}  // namespace quelfar::host
