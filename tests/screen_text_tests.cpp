// classify_cell works on words and masks of a cell's pixels for speed. These tests hold it to a
// plain reading of the same rules, pixel by pixel, over many generated cells of every kind a
// screen has: glyphs in two colours, glyphs with stray pixels, blocks and strokes, noise in
// several colours, and pixels that carry bits beyond the 16 colours. classify_row, which skips
// the rows that the framebuffer knows nothing was drawn on, is held to classify_cell after every
// way of drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "host/common/screen_text.hpp"
#include "platform/cp437.hpp"
#include "platform/font_cp437.hpp"
#include "platform/graph.hpp"
#include "platform/screen.hpp"
#include "platform/screen_mode.hpp"
#include "platform/text.hpp"
#include "support/machine_test.hpp"

namespace quelfar::testing {
namespace {

using host::cell_height_px;
using host::cell_width_px;
using host::CellLook;
using platform::Framebuffer;
using platform::screen_height_px;

// --- the rules, read one pixel at a time

using Cell = std::array<std::array<std::uint8_t, cell_width_px>, cell_height_px>;  // colours 0-15
using Ink = std::array<std::array<bool, cell_width_px>, cell_height_px>;

constexpr char32_t full_block = U'\u2588';

// The code whose glyph has exactly the pixels `set`, preferring printable ASCII, then 128-255,
// then the graphic forms of the control codes; or -1.
int glyph_code(const Ink& set) {
    std::array<int, 256> order{};
    std::size_t n = 0;
    for (int code = 32; code < 127; ++code) order[n++] = code;
    for (int code = 128; code < 256; ++code) order[n++] = code;
    for (int code = 0; code < 32; ++code) order[n++] = code;
    order[n++] = 127;
    for (const int code : order) {
        const platform::Glyph& glyph = platform::font_cp437[static_cast<std::size_t>(code)];
        bool same = true;
        for (int y = 0; same && y < cell_height_px; ++y) {
            for (int x = 0; same && x < cell_width_px; ++x) {
                same = ((glyph[static_cast<std::size_t>(y)] & (0x80U >> x)) != 0) ==
                       set[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            }
        }
        if (same) return code;
    }
    return -1;
}

char32_t block_character(const Ink& ink) {
    std::array<int, 4> quadrant{};
    for (int y = 0; y < cell_height_px; ++y) {
        for (int x = 0; x < cell_width_px; ++x) {
            if (ink[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                ++quadrant[(x >= 4 ? 1U : 0U) + (y >= 8 ? 2U : 0U)];
        }
    }

    // A block: every quadrant solid (24 of 32 set) or empty (8 or fewer).
    constexpr std::array<char32_t, 16> blocks{{0, 0, 0, U'\u2580', 0, U'\u258C', 0, full_block, 0, 0, U'\u2590',
                                               full_block, U'\u2584', full_block, full_block, full_block}};
    unsigned solid = 0;
    bool clear_cut = true;
    for (unsigned q = 0; q < 4; ++q) {
        if (quadrant[q] >= 24) {
            solid |= 1U << q;
        } else if (quadrant[q] > 8) {
            clear_cut = false;
        }
    }
    if (clear_cut && blocks[solid] != 0) return blocks[solid];
    return 0;
}

char32_t line_character(const Ink& ink) {
    std::array<int, cell_height_px> row_count{};
    std::array<int, cell_width_px> column_count{};
    int count = 0;
    long sum_x = 0, sum_y = 0, sum_xy = 0;
    int left = cell_width_px, right = -1, top = cell_height_px, bottom = -1;
    for (int y = 0; y < cell_height_px; ++y) {
        for (int x = 0; x < cell_width_px; ++x) {
            if (!ink[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) continue;
            ++row_count[static_cast<std::size_t>(y)];
            ++column_count[static_cast<std::size_t>(x)];
            ++count;
            sum_x += x;
            sum_y += y;
            sum_xy += static_cast<long>(x) * y;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    const int longest_row = *std::max_element(row_count.begin(), row_count.end());
    const int longest_column = *std::max_element(column_count.begin(), column_count.end());
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    if (longest_row < 4 && longest_column < 8 && width >= 3 && height >= 3 && count * 2 < width * height) {
        const long covariance_n2 = sum_xy * count - sum_x * sum_y;
        if (covariance_n2 > 0) return U'\\';
        if (covariance_n2 < 0) return U'/';
    }
    constexpr std::array<char32_t, 16> lines{{U'\u00B7', U'\u2502', U'\u2502', U'\u2502', U'\u2500', U'\u2518',
                                              U'\u2510', U'\u2524', U'\u2500', U'\u2514', U'\u250C', U'\u251C',
                                              U'\u2500', U'\u2534', U'\u252C', U'\u253C'}};
    const unsigned edges = (row_count.front() > 0 ? 1U : 0U) | (row_count.back() > 0 ? 2U : 0U) |
                           (column_count.front() > 0 ? 4U : 0U) | (column_count.back() > 0 ? 8U : 0U);
    if (edges == 0 && count > 1) return width * 2 >= height ? U'\u2500' : U'\u2502';
    return lines[edges];
}

CellLook reference_look(const Framebuffer& fb, int row, int column) {
    Cell cell{};
    std::array<int, platform::colour_count> uses{};
    for (int y = 0; y < cell_height_px; ++y) {
        for (int x = 0; x < cell_width_px; ++x) {
            const auto colour =
                static_cast<std::uint8_t>(fb.pixel(column * cell_width_px + x, row * cell_height_px + y) & 0x0F);
            cell[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = colour;
            ++uses[colour];
        }
    }
    const auto most_used_except = [&](int except) {
        int best = -1;
        for (int c = 0; c < platform::colour_count; ++c) {
            const auto n = uses[static_cast<std::size_t>(c)];
            if (c != except && n > 0 && (best < 0 || n > uses[static_cast<std::size_t>(best)])) best = c;
        }
        return best;
    };
    const int bg = uses[0] > 0 ? 0 : most_used_except(-1);
    const int fg = most_used_except(bg);
    if (fg < 0) return bg == 0 ? CellLook{U' ', 0, 0} : CellLook{full_block, static_cast<std::uint8_t>(bg), 0};
    const auto fg8 = static_cast<std::uint8_t>(fg);
    const auto bg8 = static_cast<std::uint8_t>(bg);

    Ink ink{};
    Ink of_fg{};
    Ink of_bg{};
    for (std::size_t y = 0; y < cell.size(); ++y) {
        for (std::size_t x = 0; x < cell[y].size(); ++x) {
            ink[y][x] = cell[y][x] != bg;
            of_fg[y][x] = cell[y][x] == fg;
            of_bg[y][x] = cell[y][x] == bg;
        }
    }
    const bool two_colours = std::count_if(uses.begin(), uses.end(), [](int n) { return n > 0; }) == 2;
    const auto as_character = [](int code) { return platform::cp437_to_unicode[static_cast<std::size_t>(code)]; };
    if (two_colours) {
        if (const int code = glyph_code(of_fg); code >= 0) return CellLook{as_character(code), fg8, bg8};
    }
    const auto dark_glyph = [&]() -> std::optional<CellLook> {
        if (!two_colours) return std::nullopt;
        const int code = glyph_code(of_bg);
        if (code < 0) return std::nullopt;
        return CellLook{as_character(code), bg8, fg8};
    };
    if (uses[static_cast<std::size_t>(fg)] > uses[static_cast<std::size_t>(bg)]) {
        if (const std::optional<CellLook> look = dark_glyph()) return *look;
    }
    if (const char32_t block = block_character(ink); block != 0) return CellLook{block, fg8, bg8};
    if (const std::optional<CellLook> look = dark_glyph()) return *look;
    return CellLook{line_character(ink), fg8, bg8};
}

// --- generated cells

class Cells {
public:
    explicit Cells(std::uint32_t seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::uint8_t colour() { return static_cast<std::uint8_t>(below(16)); }
    // Colours 0-15 most of the time, now and then a byte with bits above them.
    std::uint8_t pixel_value() { return below(8) == 0 ? static_cast<std::uint8_t>(below(256)) : colour(); }

    // Draws one cell of the kind `kind` at (row, column).
    void draw(Framebuffer& fb, int kind, int row, int column) {
        const int x0 = column * cell_width_px;
        const int y0 = row * cell_height_px;
        const auto put = [&](int x, int y, std::uint8_t c) { fb.set_pixel(x0 + x, y0 + y, c); };
        switch (kind) {
            case 0:
            case 1: {  // a glyph in two colours (either may be 0, or both the same); kind 1 with stray pixels
                const platform::Glyph& glyph = platform::font_cp437[static_cast<std::size_t>(below(256))];
                const std::uint8_t fg = colour();
                const std::uint8_t bg = below(3) == 0 ? 0 : colour();
                for (int y = 0; y < cell_height_px; ++y) {
                    for (int x = 0; x < cell_width_px; ++x) {
                        put(x, y, (glyph[static_cast<std::size_t>(y)] & (0x80U >> x)) != 0 ? fg : bg);
                    }
                }
                for (int n = kind == 1 ? 1 + below(3) : 0; n > 0; --n) put(below(8), below(16), colour());
                break;
            }
            case 2: {  // up to three rectangles, strokes and blocks alike, on a background
                const std::uint8_t bg = below(2) == 0 ? 0 : colour();
                for (int y = 0; y < cell_height_px; ++y) {
                    for (int x = 0; x < cell_width_px; ++x) put(x, y, bg);
                }
                for (int n = 1 + below(3); n > 0; --n) {
                    const int left = below(8), top = below(16);
                    const int right = left + below(8 - left), bottom = top + below(16 - top);
                    const std::uint8_t c = colour();
                    for (int y = top; y <= bottom; ++y) {
                        for (int x = left; x <= right; ++x) put(x, y, c);
                    }
                }
                break;
            }
            case 3: {  // a thin slanted or scattered trace of a few pixels
                const std::uint8_t bg = colour();
                const std::uint8_t fg = colour();
                for (int y = 0; y < cell_height_px; ++y) {
                    for (int x = 0; x < cell_width_px; ++x) put(x, y, bg);
                }
                const int slope = below(5) - 2;
                int x = below(8);
                for (int y = below(8); y < cell_height_px; y += 1 + below(2)) {
                    put(std::clamp(x, 0, 7), y, fg);
                    x += slope;
                }
                break;
            }
            default: {  // noise in two to four values, at a density of its own
                const int density = below(9);
                std::array<std::uint8_t, 4> values{};
                for (std::uint8_t& v : values) v = pixel_value();
                const int kinds = 2 + below(3);
                for (int y = 0; y < cell_height_px; ++y) {
                    for (int x = 0; x < cell_width_px; ++x) {
                        const int other = 1 + below(kinds - 1);
                        put(x, y, below(8) < density ? values[static_cast<std::size_t>(other)] : values[0]);
                    }
                }
                break;
            }
        }
    }

private:
    std::mt19937 random_;
};

TEST(ScreenText, EveryGeneratedCellLooksAsThePlainReadingOfItsPixelsSays) {
    // Given screens full of generated cells of every kind, each cell's neighbours different, so
    // that reading a wrong cell or a wrong row shows
    Cells cells(20261225);
    constexpr int kinds = 5;
    for (int screen = 0; screen < 20; ++screen) {
        Framebuffer fb;
        for (int row = 0; row < host::cell_rows; ++row) {
            for (int column = 0; column < host::cell_columns; ++column) {
                cells.draw(fb, (row * host::cell_columns + column + screen) % kinds, row, column);
            }
        }
        // Then classify_cell gives what the pixel-by-pixel reading gives, for every cell
        for (int row = 0; row < host::cell_rows; ++row) {
            for (int column = 0; column < host::cell_columns; ++column) {
                const CellLook expected = reference_look(fb, row, column);
                const CellLook look = host::classify_cell(fb, row, column);
                ASSERT_EQ(host::classify_row(fb, row)[static_cast<std::size_t>(column)], look)
                    << "screen " << screen << " row " << row << " column " << column;
                ASSERT_EQ(look, expected)
                    << "screen " << screen << " row " << row << " column " << column << ": U+" << std::hex
                    << std::uint32_t(look.character) << " " << int(look.foreground) << "/" << int(look.background)
                    << ", expected U+" << std::uint32_t(expected.character) << " " << int(expected.foreground) << "/"
                    << int(expected.background);
            }
        }
    }
}

TEST(ScreenText, ACellOfOneColourIsFoundWhateverRowOrPixelDiffers) {
    // Given a cell of one colour with one pixel changed, at each place in turn, by a value that
    // differs in one bit (a colour bit, or one above the colours)
    for (const std::uint8_t base : {std::uint8_t{0}, std::uint8_t{9}}) {
        for (const std::uint8_t bit : {std::uint8_t{1}, std::uint8_t{8}, std::uint8_t{0x10}, std::uint8_t{0x80}}) {
            for (int y = 0; y < cell_height_px; ++y) {
                for (int x = 0; x < cell_width_px; ++x) {
                    Framebuffer fb;
                    fb.clear(base);
                    fb.set_pixel(5 * cell_width_px + x, 29 * cell_height_px + y, static_cast<std::uint8_t>(base ^ bit));
                    // Then the cell reads as the plain reading says: not one colour when a colour
                    // bit differs, one colour when only a bit above them does
                    EXPECT_EQ(host::classify_cell(fb, 29, 5), reference_look(fb, 29, 5))
                        << "base " << int(base) << " bit " << int(bit) << " at " << x << "," << y;
                }
            }
        }
    }
}

// The framebuffer's knowledge of the rows nothing was drawn on, which classify_row trusts
// instead of reading them: each way of drawing must give up that knowledge for its rows.
class RowsDrawnOn : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        platform::set_screen_mode({12});
    }
    static void line(int x1, int y1, int x2, int y2, std::int16_t colour, std::int16_t style, std::int16_t kind) {
        platform::set_first_point(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1));
        platform::set_second_point(static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2));
        platform::draw_line(colour, style, kind);
    }
    static void print_at(int row, int column, const std::string& text) {
        platform::set_text_cursor(row, column);
        platform::print_text(platform::String::constant(text));
    }
};

TEST_F(RowsDrawnOn, EveryWayOfDrawingShowsInTheRowsItDrewOn) {
    struct Drawing {
        const char* what;
        std::function<void()> draw;
    };
    const Drawing drawings[] = {
        {"a slanted line", [] { line(3, 250, 600, 470, 14, -1, 0); }},
        {"a row of a solid line", [] { line(0, 401, 639, 401, 9, -1, 0); }},
        {"a row of a styled line", [] { line(0, 402, 639, 402, 9, 0x0F0F, 0); }},
        {"a column of a line", [] { line(401, 0, 401, 479, 12, -1, 0); }},
        {"a box", [] { line(100, 300, 300, 450, 10, -1, 1); }},
        {"a filled box", [] { line(100, 300, 300, 450, 10, -1, 2); }},
        {"text", [] { print_at(25, 10, "Double"); }},
        {"text that scrolls the window",
         [] {
             platform::set_text_cursor(29, 1);
             for (int i = 0; i < 3; ++i) platform::print_line(platform::String::constant("scrolled"));
         }},
        {"a fill",
         [] {
             line(200, 340, 260, 380, 4, -1, 1);
             platform::set_first_point(std::int16_t{230}, std::int16_t{360});
             platform::fill_region(5, 4);
         }},
        {"a fill up to its own colour",
         [] {
             line(200, 340, 260, 380, 4, -1, 1);
             platform::set_first_point(std::int16_t{230}, std::int16_t{360});
             platform::fill_region(4, 4);
         }},
        {"one pixel", [] { platform::machine().framebuffer.set_pixel(639, 479, 3); }},
    };
    for (const Drawing& d : drawings) {
        SCOPED_TRACE(d.what);
        // Given a cleared screen, then one drawing on it
        platform::set_screen_mode({0});
        platform::set_screen_mode({12});
        d.draw();
        // Then every row of cells reads as its cells read one by one from their pixels, and the
        // drawing shows in some cell
        const platform::Framebuffer& fb = m().framebuffer;
        int inked = 0;
        for (int row = 0; row < host::cell_rows; ++row) {
            const std::array<CellLook, host::cell_columns> looks = host::classify_row(fb, row);
            for (int column = 0; column < host::cell_columns; ++column) {
                const CellLook look = host::classify_cell(fb, row, column);
                EXPECT_EQ(looks[static_cast<std::size_t>(column)], look) << "row " << row << " column " << column;
                inked += look == CellLook{} ? 0 : 1;
            }
        }
        EXPECT_GT(inked, 0);
    }
}

TEST_F(RowsDrawnOn, RowsNotDrawnOnReadAsTheColourOfTheLastClear) {
    // Given a screen cleared to a colour and drawn on in its top rows only
    platform::Framebuffer& fb = m().framebuffer;
    fb.clear(6);
    fb.set_pixel(0, 0, 15);
    // Then the rows not drawn on read as blocks of that colour, as their pixels do
    EXPECT_TRUE(fb.rows_untouched(16, screen_height_px - 16));
    EXPECT_FALSE(fb.rows_untouched(0, 16));
    for (int row = 0; row < host::cell_rows; ++row) {
        const std::array<CellLook, host::cell_columns> looks = host::classify_row(fb, row);
        for (int column = 0; column < host::cell_columns; ++column) {
            EXPECT_EQ(looks[static_cast<std::size_t>(column)], host::classify_cell(fb, row, column))
                << "row " << row << " column " << column;
        }
    }
    EXPECT_EQ(host::classify_row(fb, 29)[0], (CellLook{U'\u2588', 6, 0}));
    // And drawing on some rows gives up those rows and no others
    (void)fb.rows(100, 20);
    EXPECT_TRUE(fb.rows_untouched(16, 84));
    EXPECT_FALSE(fb.rows_untouched(100, 1));
    EXPECT_FALSE(fb.rows_untouched(119, 1));
    EXPECT_TRUE(fb.rows_untouched(120, screen_height_px - 120));
    // And so do runs of rows across the record's words, and a whole word of them
    (void)fb.rows(250, 10);
    EXPECT_TRUE(fb.rows_untouched(249, 1));
    EXPECT_FALSE(fb.rows_untouched(255, 1));
    EXPECT_FALSE(fb.rows_untouched(256, 1));
    EXPECT_FALSE(fb.rows_untouched(259, 1));
    EXPECT_TRUE(fb.rows_untouched(260, 60));
    (void)fb.rows(320, 64);
    EXPECT_FALSE(fb.rows_untouched(320, 1));
    EXPECT_FALSE(fb.rows_untouched(383, 1));
    EXPECT_TRUE(fb.rows_untouched(384, screen_height_px - 384));
    // And a clear, or any pixel reached through the whole picture, forgets or gives up the rows
    fb.clear(0);
    EXPECT_TRUE(fb.rows_untouched(0, screen_height_px));
    (void)fb.drawable_pixels();
    EXPECT_FALSE(fb.rows_untouched(400, 1));
    fb.clear(0);
    EXPECT_TRUE(fb.rows_untouched(0, screen_height_px));
}

}  // namespace
}  // namespace quelfar::testing
