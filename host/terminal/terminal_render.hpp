// The terminal renderer: the mode-12 framebuffer as the 80 x 30 character cells of a terminal.
//
//   framebuffer (640 x 480 colour indices)
//     -> classify_cell: each 8 x 16 cell becomes one character in two colours
//          uniform cell            -> a blank (colour 0) or a full block in its colour
//          one glyph, two colours  -> that code page 437 character, mapped to Unicode
//          anything else           -> graphics: a block or box-drawing character chosen by
//                                     indexing a table with a mask of the cell's pixels
//     -> render_frame: the cells that differ from what the terminal shows, as cursor moves,
//          colour changes (only when they change) and UTF-8 characters, in one byte string;
//          on a terminal that is not UTF-8, the characters of its own set, lines in the DEC
//          Special Graphics set (ESC ( 0 ... ESC ( B) and ASCII stand-ins for the rest
//
// Everything here is a pure function of plain data; the terminal host writes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/common/terminal_charset.hpp"
#include "platform/screen.hpp"

namespace quelfar::host {

inline constexpr int cell_columns = 80;  // text columns of the mode-12 screen
inline constexpr int cell_rows = 30;     // text rows of the mode-12 screen
inline constexpr int cell_width_px = platform::screen_width_px / cell_columns;
inline constexpr int cell_height_px = platform::screen_height_px / cell_rows;
static_assert(cell_width_px == 8 && cell_height_px == 16);

// What one character cell shows on the terminal.
struct CellLook {
    char32_t character{U' '};    // the Unicode character drawn in the cell
    std::uint8_t foreground{0};  // PC colour index 0-15 of the character
    std::uint8_t background{0};  // PC colour index 0-15 behind it
    friend constexpr bool operator==(const CellLook&, const CellLook&) = default;
};

// The size of the terminal in character cells.
struct TerminalSize {
    int columns{cell_columns};
    int rows{cell_rows};
    friend constexpr bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// What the terminal shows now, as far as the renderer has drawn it: the damage map against which
// the next frame is compared, and the colours last selected.
struct TerminalFrame {
    static constexpr int no_colour = -1;

    bool known{false};                                       // false: redraw every cell
    TerminalSize size{};                                     // the size the cells were drawn for
    std::array<CellLook, cell_columns * cell_rows> cells{};  // row-major, top row first
    int foreground{no_colour};                               // the terminal's current colours,
    int background{no_colour};                               // PC indices, or no_colour if unknown
    bool line_drawing{false};                                // the DEC line set is G0 now
};

// How the cell at 0-based `row` (0-29) and `column` (0-79) of `framebuffer` is shown.
CellLook classify_cell(const platform::Framebuffer& framebuffer, int row, int column);

// The bytes that bring a terminal of `size`, showing `shown`, to the picture of `framebuffer`,
// and `shown` updated to match. Only the cells of the top-left part that fits the terminal are
// drawn. When `shown` is not known or was drawn for another size, the terminal is cleared and
// every visible cell drawn; otherwise only the cells that differ are sent, and a frame with
// nothing new gives the empty string. The characters are written in `charset`: UTF-8, or for
// any other set as encode_character gives them, the DEC line set selected only around lines and
// the terminal's own set back in place at the end of every frame.
std::string render_frame(const platform::Framebuffer& framebuffer, TerminalSize size, TerminalFrame& shown,
                         TerminalCharset charset = TerminalCharset::utf8);

// The SGR parameter that selects PC colour `colour` (0-15) as the foreground (30-37, 90-97) or
// the background (40-47, 100-107) of the 16 ANSI colours.
int ansi_foreground(int colour);
int ansi_background(int colour);

// Appends the UTF-8 encoding of `ch` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t ch);

}  // namespace quelfar::host
