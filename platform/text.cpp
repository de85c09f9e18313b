#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/font_cp437.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::platform {
namespace {

constexpr int cell_width_px = glyph_width_px;
constexpr int cell_height_px = glyph_height_px;
constexpr int full_row_column = text_columns + 1;  // the column that means "this row is full"

// The scroll of a line end on the text window's bottom row: the window's other rows move up one
// text row, over the top one, and the bottom row is left blank. Rows outside the window stay.
void scroll_text_window() {
    Machine& m = machine();
    const int top_px = (m.text.window_top - 1) * cell_height_px;
    const int window_px = (m.text.window_bottom - m.text.window_top + 1) * cell_height_px;
    std::uint8_t* const px = m.framebuffer.rows(top_px, window_px);
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_px) * cell_height_px;
    const std::size_t moved_bytes = static_cast<std::size_t>(window_px) * screen_width_px - row_bytes;
    std::memmove(px, px + row_bytes, moved_bytes);
    std::memset(px + moved_bytes, background_colour, row_bytes);
}

// The line end of the printing rules: column 1, then the next row, or a scroll on the window's
// last row. A row below the window (row 30 on the mode-12 screen) counts as its last row.
void end_line() {
    TextState& t = machine().text;
    if (!graphics_showing()) {
        host().write_stdout_byte('\r');
        host().write_stdout_byte('\n');
    }
    t.column = 1;
    if (t.row > t.window_bottom) t.row = t.window_bottom;
    if (t.row == t.window_bottom) {
        if (graphics_showing()) scroll_text_window();
    } else {
        ++t.row;
    }
}

void print_byte(std::uint8_t code) {
    TextState& t = machine().text;
    if (t.column == full_row_column) end_line();
    if (graphics_showing()) {
        draw_character(t.row, t.column, code);
    } else {
        // The text screen is the host's own console: the character goes there.
        host().write_stdout_byte(code);
    }
    ++t.column;
}

void print_string(const String& s) {
    const TextState& t = machine().text;
    const int n = s.length();
    const bool fits = n < 256 && n <= full_row_column - t.column;
    if (!fits && t.column != 1) end_line();
    for (std::size_t i = 0; i < s.length(); ++i) print_byte(s.at(i));
}

// For each glyph row byte, the 8 pixel bytes in screen order with 0xFF where the bit is set:
// bit 7 is the leftmost pixel, which is the lowest address.
constexpr std::array<std::uint64_t, 256> make_glyph_row_masks() {
    std::array<std::uint64_t, 256> masks{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        std::uint64_t mask = 0;
        for (unsigned dx = 0; dx < 8; ++dx) {
            if ((bits & (0x80U >> dx)) != 0) mask |= std::uint64_t{0xFF} << (8 * dx);
        }
        masks[bits] = mask;
    }
    return masks;
}
constexpr std::array<std::uint64_t, 256> glyph_row_masks = make_glyph_row_masks();
static_assert(std::endian::native == std::endian::little, "glyph rows are written as little-endian words");

// `colour` in each of the 8 bytes of a word.
constexpr std::uint64_t spread_colour(std::uint8_t colour) { return std::uint64_t{colour} * 0x0101010101010101ULL; }

// Whether `a` is absent or lies in low..high.
bool in_range(const Arg& a, int low, int high) { return !a || (*a >= low && *a <= high); }

constexpr int max_cursor_line = 31;  // the last scan line of a cursor shape

}  // namespace

void draw_character(int row, int column, std::uint8_t code) {
    Machine& m = machine();
    const Glyph& glyph = font_cp437[code];
    const std::uint64_t foreground = spread_colour(text_colour);
    const std::uint64_t background = spread_colour(background_colour);
    const std::size_t x0 = static_cast<std::size_t>(column - 1) * cell_width_px;
    const std::size_t y0 = static_cast<std::size_t>(row - 1) * cell_height_px;
    std::uint8_t* cell = m.framebuffer.rows(static_cast<int>(y0), cell_height_px) + x0;
    // A glyph row of 8 pixels is one 64-bit word: the set bits' bytes take the text colour, the
    // others the background, so the whole cell is replaced.
    for (std::size_t dy = 0; dy < cell_height_px; ++dy, cell += screen_width_px) {
        const std::uint64_t mask = glyph_row_masks[glyph[dy]];
        const std::uint64_t row_pixels = (foreground & mask) | (background & ~mask);
        std::memcpy(cell, &row_pixels, sizeof row_pixels);
    }
}

void set_text_cursor(Arg row, Arg column, Arg visibility, Arg start_line, Arg stop_line) {
    enter_service(ServiceFamily::text);
    // Every argument is a byte; the row and column must lie on the grid of the mode in force
    // (80 x 30 on the mode-12 screen).
    const DisplayMode& grid = machine().display;
    for (const Arg* a : {&row, &column, &visibility, &start_line, &stop_line}) {
        if (!in_range(*a, 0, 255)) fail(error_illegal_function_call);
    }
    if (!in_range(row, 1, grid.text_rows) || !in_range(column, 1, grid.text_columns) || !in_range(visibility, 0, 1) ||
        !in_range(start_line, 0, max_cursor_line) || !in_range(stop_line, 0, max_cursor_line) ||
        (stop_line && !start_line)) {
        fail(error_illegal_function_call);
    }
    TextState& t = machine().text;
    if (row) t.row = *row;
    if (column) t.column = *column;
    // The visibility and the cursor's shape are checked and then have nothing to change: no
    // cursor is ever drawn, and the host puts back the text screen's own cursor at the end.
}

void print_text(String s) {
    enter_service(ServiceFamily::text);
    print_string(s);
    if (s.length() != 0) machine().framebuffer.mark_changed();
    release_string(s);
}

void print_line(String s) {
    enter_service(ServiceFamily::text);
    print_string(s);
    end_line();
    machine().framebuffer.mark_changed();
    release_string(s);
}

void print_console_byte(std::uint8_t byte) {
    constexpr std::uint8_t carriage_return = 13;
    constexpr std::uint8_t line_feed = 10;
    if (byte == carriage_return) {
        machine().text.column = 1;
    } else if (byte == line_feed) {
        end_line();
    } else {
        print_byte(byte);
    }
    machine().framebuffer.mark_changed();
}

}  // namespace quelfar::platform
