// The terminal renderer: the mode-12 framebuffer as the 80 x 30 character cells of a terminal.
//
//   framebuffer (640 x 480 colour indices)
//     -> classify_cell (host/common/screen_text): each 8 x 16 cell as one character in two colours
//     -> render_frame: the cells that differ from what the terminal shows, as cursor moves,
//          colour changes (only when they change) and UTF-8 characters, in one byte string;
//          on a terminal that is not UTF-8, the characters of its own set, lines in the DEC
//          Special Graphics set (ESC ( 0 ... ESC ( B) and ASCII stand-ins for the rest
//
// Everything here is a pure function of plain data; the terminal host (and the Windows console
// host) writes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/common/screen_text.hpp"
#include "host/common/terminal_charset.hpp"
#include "platform/screen.hpp"

namespace quelfar::host {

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

}  // namespace quelfar::host
