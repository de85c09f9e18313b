#include "host/common/terminal_render.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <optional>
#include <string_view>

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

// The bytes of one row of cells, written in place: a cell takes at most a cursor move
// (ESC [ 30 ; 80 H), a colour change (ESC [ 97 ; 107 m) and a character (4 bytes of UTF-8, or a
// switch of set and one byte).
constexpr std::size_t max_cell_bytes = 8 + 10 + 4;

class RowBytes {
public:
    void text(std::string_view bytes) {
        std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    void byte(char b) { *at_++ = b; }
    // A number of 0-999, in decimal.
    void number(int value) {
        assert(value >= 0 && value < 1000);
        if (value >= 100) byte(static_cast<char>('0' + value / 100));
        if (value >= 10) byte(static_cast<char>('0' + value / 10 % 10));
        byte(static_cast<char>('0' + value % 10));
    }
    void utf8(char32_t ch) {
        if (ch < 0x80) {
            byte(static_cast<char>(ch));  // most cells: a blank or a letter
        } else {
            at_ += encode_utf8(ch, at_);
        }
    }
    // Cursor to 0-based (row, column).
    void move(int row, int column) {
        text("\x1b[");
        number(row + 1);
        byte(';');
        number(column + 1);
        byte('H');
    }
    std::string_view written() const { return {bytes_.data(), static_cast<std::size_t>(at_ - bytes_.data())}; }

private:
    std::array<char, cell_columns * max_cell_bytes> bytes_;
    char* at_{bytes_.data()};
};

}  // namespace

int ansi_foreground(int colour) { return (colour >= 8 ? 90 : 30) + ansi_of_pc[static_cast<std::size_t>(colour & 7)]; }

int ansi_background(int colour) { return (colour >= 8 ? 100 : 40) + ansi_of_pc[static_cast<std::size_t>(colour & 7)]; }

std::string render_frame(const Framebuffer& framebuffer, TerminalSize size, TerminalFrame& shown,
                         TerminalCharset charset) {
    std::string out;
    const bool redraw_all = !shown.known || shown.size != size;
    const bool utf8 = charset == TerminalCharset::utf8;
    const int visible_rows = std::clamp(size.rows, 0, cell_rows);
    const int visible_columns = std::clamp(size.columns, 0, cell_columns);
    if (redraw_all) {
        // Every visible cell is written: a byte each, and room for the moves and colours of a
        // screen like the lesson's without growing the string again and again.
        out.reserve(static_cast<std::size_t>(visible_rows * visible_columns) * 3 / 2 + 64);
        // Default colours, cursor home, whole screen erased: the cells beyond the 80 x 30 of a
        // larger terminal stay blank in the terminal's own colours.
        out += "\x1b[0m\x1b[H\x1b[2J";
        shown.foreground = TerminalFrame::no_colour;
        shown.background = TerminalFrame::no_colour;
        // The terminal's own set as G0, whatever was selected before.
        if (!utf8) out += "\x1b(B";
        shown.line_drawing = false;
    }

    int cursor_row = -1;  // where the terminal's cursor stands, -1 when not known
    int cursor_column = -1;
    for (int row = 0; row < visible_rows; ++row) {
        const std::array<CellLook, cell_columns> looks = classify_row(framebuffer, row);
        RowBytes bytes;
        for (int column = 0; column < visible_columns; ++column) {
            const CellLook look = looks[static_cast<std::size_t>(column)];
            CellLook& was =
                shown.cells[static_cast<std::size_t>(row) * cell_columns + static_cast<std::size_t>(column)];
            if (!redraw_all && was == look) continue;
            was = look;

            if (row != cursor_row || column != cursor_column) bytes.move(row, column);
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
                bytes.text("\x1b[");
                if (set_foreground) bytes.number(ansi_foreground(drawn.foreground));
                if (set_foreground && set_background) bytes.byte(';');
                if (set_background) bytes.number(ansi_background(drawn.background));
                bytes.byte('m');
                if (set_foreground) shown.foreground = drawn.foreground;
                if (set_background) shown.background = drawn.background;
            }
            if (utf8) {
                bytes.utf8(look.character);
            } else {
                // A blank is the same in both sets, so it never switches them.
                const bool lines = encoded.set == EncodedCharacter::Set::lines;
                if (!blank && lines != shown.line_drawing) {
                    bytes.text(lines ? "\x1b(0" : "\x1b(B");
                    shown.line_drawing = lines;
                }
                bytes.byte(blank ? ' ' : encoded.byte);
            }

            // After the last column the cursor waits to wrap: where it stands is not known.
            cursor_row = row;
            cursor_column = column + 1 < size.columns ? column + 1 : -1;
        }
        out += bytes.written();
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
