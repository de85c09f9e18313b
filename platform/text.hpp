// Text on the mode-12 screen: the cursor, printing, line ends and scrolling.
#pragma once

#include <cstdint>

#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"

namespace quelfar::platform {

inline constexpr int text_columns = 80;
inline constexpr int text_rows = 30;

// Moves the text cursor; every argument is optional and an absent row or column keeps its value.
// Row 1-30, column 1-80 (the grid of the mode in force: 80 x 30 on the mode-12 screen),
// visibility 0-1, start and stop line 0-31 (a stop line needs a start line; a start line alone is
// also the stop line). Error 5 otherwise, and the cursor stays. No cursor is ever drawn.
void set_text_cursor(Arg row, Arg column, Arg visibility = absent, Arg start_line = absent, Arg stop_line = absent);

// Prints `s` at the cursor; the cursor stays just after its last character. Releases a temporary.
void print_text(String s);
// Prints `s`, then ends the line. Releases a temporary.
void print_line(String s);

// Draws the glyph of `code` in the cell at (row, column), replacing the whole cell: set pixels
// take the text colour, the rest the background colour. No cursor movement.
void draw_character(int row, int column, std::uint8_t code);

// One byte written to standard output while the mode-12 screen shows it: carriage return moves
// to column 1, line feed ends the line, any other byte is printed like a one-byte print_text.
void print_console_byte(std::uint8_t byte);

}  // namespace quelfar::platform
