#include "host/common/terminal_render.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <optional>

#include "host/common/utf8.hpp"
#include "platform/cp437.hpp"
#include "platform/font_cp437.hpp"

namespace quelfar::host {
namespace {

using platform::Framebuffer;

// --- colours

// The ANSI colour number (0-7) of each PC colour; PC 8-15 are the bright forms of PC 0-7. In a
// PC colour index bit 0 is blue and bit 2 red; in an ANSI colour number bit 0 is red, bit 2 blue.
// clang-format off
//                               PC colour:   0  1  2  3  4  5  6  7
constexpr std::array<int, 8> ansi_of_pc{{    0, 4, 2, 6, 1, 5, 3, 7}};
// clang-format on
static_assert(ansi_of_pc.size() == 8);

// --- bytes

void append_number(std::string& out, int value) { out += std::to_string(value); }

// Cursor to 0-based (row, column).
void append_move(std::string& out, int row, int column) {
    out += "\x1b[";
    append_number(out, row + 1);
    out.push_back(';');
    append_number(out, column + 1);
    out.push_back('H');
}

}  // namespace

int ansi_foreground(int colour) { return (colour >= 8 ? 90 : 30) + ansi_of_pc[static_cast<std::size_t>(colour & 7)]; }

int ansi_background(int colour) { return (colour >= 8 ? 100 : 40) + ansi_of_pc[static_cast<std::size_t>(colour & 7)]; }

std::string render_frame(const Framebuffer& framebuffer, TerminalSize size, TerminalFrame& shown,
                         TerminalCharset charset) {
    std::string out;
    const bool redraw_all = !shown.known || shown.size != size;
    const bool utf8 = charset == TerminalCharset::utf8;
    if (redraw_all) {
        // Default colours, cursor home, whole screen erased: the cells beyond the 80 x 30 of a
        // larger terminal stay blank in the terminal's own colours.
        out += "\x1b[0m\x1b[H\x1b[2J";
        shown.foreground = TerminalFrame::no_colour;
        shown.background = TerminalFrame::no_colour;
        // The terminal's own set as G0, whatever was selected before.
        if (!utf8) out += "\x1b(B";
        shown.line_drawing = false;
    }

    const int visible_rows = std::clamp(size.rows, 0, cell_rows);
    const int visible_columns = std::clamp(size.columns, 0, cell_columns);
    int cursor_row = -1;  // where the terminal's cursor stands, -1 when not known
    int cursor_column = -1;
    for (int row = 0; row < visible_rows; ++row) {
        for (int column = 0; column < visible_columns; ++column) {
            const CellLook look = classify_cell(framebuffer, row, column);
            CellLook& was =
                shown.cells[static_cast<std::size_t>(row) * cell_columns + static_cast<std::size_t>(column)];
            if (!redraw_all && was == look) continue;
            was = look;

            if (row != cursor_row || column != cursor_column) append_move(out, row, column);
            // What the terminal writes in the cell: the character itself in UTF-8, else its
            // encoding in the terminal's set, where a full block is a blank in its colour.
            EncodedCharacter encoded{};
            CellLook drawn = look;
            if (!utf8) {
                encoded = encode_character(charset, look.character);
                if (encoded.set == EncodedCharacter::Set::blank)
                    drawn = CellLook{U' ', look.foreground, look.foreground};
            }
            // A blank shows its background only, so the foreground is left as it is.
            const bool blank = drawn.character == U' ';
            const bool set_foreground = !blank && shown.foreground != drawn.foreground;
            const bool set_background = shown.background != drawn.background;
            if (set_foreground || set_background) {
                out += "\x1b[";
                if (set_foreground) append_number(out, ansi_foreground(drawn.foreground));
                if (set_foreground && set_background) out.push_back(';');
                if (set_background) append_number(out, ansi_background(drawn.background));
                out.push_back('m');
                if (set_foreground) shown.foreground = drawn.foreground;
                if (set_background) shown.background = drawn.background;
            }
            if (utf8) {
                append_utf8(out, look.character);
            } else {
                // A blank is the same in both sets, so it never switches them.
                const bool lines = encoded.set == EncodedCharacter::Set::lines;
                if (!blank && lines != shown.line_drawing) {
                    out += lines ? "\x1b(0" : "\x1b(B";
                    shown.line_drawing = lines;
                }
                out.push_back(blank ? ' ' : encoded.byte);
            }

            // After the last column the cursor waits to wrap: where it stands is not known.
            cursor_row = row;
            cursor_column = column + 1 < size.columns ? column + 1 : -1;
        }
    }
    if (shown.line_drawing) {
        // Whatever else writes to the terminal (a report, the shell afterwards) finds its own set.
        out += "\x1b(B";
        shown.line_drawing = false;
    }
    shown.known = true;
    shown.size = size;
    return out;
}

}  // namespace quelfar::host
