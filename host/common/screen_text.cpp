#include "host/common/screen_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>

#include "platform/cp437.hpp"
#include "platform/font_cp437.hpp"

namespace quelfar::host {
namespace {

using platform::Framebuffer;

// --- what a cell holds

// A cell's pixels as a 128-bit mask, one byte per pixel row as the font stores its glyphs (bit 7
// the leftmost pixel): rows 0-7 in `top`, rows 8-15 in `bottom`, row 0 in the highest byte.
struct CellMask {
    std::uint64_t top{};
    std::uint64_t bottom{};
    // The defaulted comparison compares with a literal 0 that clang-tidy 14 takes for a null pointer.
    friend constexpr auto operator<=>(const CellMask&, const CellMask&) = default;  // NOLINT(modernize-use-nullptr)
    CellMask operator~() const { return CellMask{~top, ~bottom}; }
};

CellMask mask_of_glyph(const platform::Glyph& glyph) {
    CellMask mask;
    for (int row = 0; row < 8; ++row) {
        mask.top = (mask.top << 8) | glyph[static_cast<std::size_t>(row)];
        mask.bottom = (mask.bottom << 8) | glyph[static_cast<std::size_t>(row) + 8];
    }
    return mask;
}

struct GlyphEntry {
    CellMask mask;
    std::uint8_t code;
};

// Every distinct glyph shape of the font with the code shown for it, sorted by shape. Where
// several codes share a shape, printable ASCII is preferred, then the codes 128-255, then the
// graphic forms of the control codes.
struct GlyphIndex {
    std::array<GlyphEntry, 256> entries{};
    std::size_t count{0};

    GlyphIndex() {
        std::array<std::uint8_t, 256> order{};
        std::size_t n = 0;
        for (int code = 32; code < 127; ++code) order[n++] = static_cast<std::uint8_t>(code);
        for (int code = 128; code < 256; ++code) order[n++] = static_cast<std::uint8_t>(code);
        for (int code = 0; code < 32; ++code) order[n++] = static_cast<std::uint8_t>(code);
        order[n++] = 127;
        assert(n == order.size());
        for (std::uint8_t code : order) {
            const CellMask mask = mask_of_glyph(platform::font_cp437[code]);
            const bool seen = std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
                                          [&](const GlyphEntry& e) { return e.mask == mask; });
            if (!seen) entries[count++] = GlyphEntry{mask, code};
        }
        std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
                  [](const GlyphEntry& a, const GlyphEntry& b) { return a.mask < b.mask; });
    }

    // The code whose glyph is exactly `mask`, or -1.
    int find(CellMask mask) const {
        const auto end = entries.begin() + static_cast<std::ptrdiff_t>(count);
        const auto it =
            std::lower_bound(entries.begin(), end, mask, [](const GlyphEntry& e, CellMask m) { return e.mask < m; });
        return (it != end && it->mask == mask) ? it->code : -1;
    }
};

const GlyphIndex& glyph_index() {
    static const GlyphIndex index;
    return index;
}

// --- graphics cells

constexpr char32_t full_block = U'\u2588';

// Blocks, indexed by which quadrants of the cell are solid: bit 0 top left, 1 top right,
// 2 bottom left, 3 bottom right. 0 means the shape is no block that every terminal font has;
// such a cell is drawn as lines instead.
//                                                       quadrants  character
constexpr std::array<char32_t, 16> block_of_quadrants{{
    0,           //  0 none
    0,           //  1 top left
    0,           //  2 top right
    U'\u2580',   //  3 top half            ▀
    0,           //  4 bottom left
    U'\u258C',   //  5 left half           ▌
    0,           //  6 diagonal
    full_block,  //  7 all but bottom right
    0,           //  8 bottom right
    0,           //  9 diagonal
    U'\u2590',   // 10 right half          ▐
    full_block,  // 11 all but bottom left
    U'\u2584',   // 12 bottom half         ▄
    full_block,  // 13 all but top right
    full_block,  // 14 all but top left
    full_block,  // 15 all                 █
}};
static_assert(block_of_quadrants.size() == 16);

// Light box-drawing lines, indexed by the cell edges that the lines reach: bit 0 top, 1 bottom,
// 2 left, 3 right. A line reaching one edge only is drawn across the whole cell.
//                                                      edges              character
constexpr std::array<char32_t, 16> line_of_edges{{
    U'\u00B7',  //  0 none (a dot)          ·
    U'\u2502',  //  1 top                   │
    U'\u2502',  //  2 bottom                │
    U'\u2502',  //  3 top, bottom           │
    U'\u2500',  //  4 left                  ─
    U'\u2518',  //  5 top, left             ┘
    U'\u2510',  //  6 bottom, left          ┐
    U'\u2524',  //  7 top, bottom, left     ┤
    U'\u2500',  //  8 right                 ─
    U'\u2514',  //  9 top, right            └
    U'\u250C',  // 10 bottom, right         ┌
    U'\u251C',  // 11 top, bottom, right    ├
    U'\u2500',  // 12 left, right           ─
    U'\u2534',  // 13 top, left, right      ┴
    U'\u252C',  // 14 bottom, left, right   ┬
    U'\u253C',  // 15 all                   ┼
}};
static_assert(line_of_edges.size() == 16);

constexpr int quadrant_px = (cell_width_px / 2) * (cell_height_px / 2);  // 32
constexpr int solid_quadrant_px = quadrant_px * 3 / 4;                   // at least this many set: solid
constexpr int empty_quadrant_px = quadrant_px / 4;                       // at most this many set: empty
// A row with this many set pixels, or a column with this many, is a straight stroke.
constexpr int row_stroke_px = cell_width_px / 2;
constexpr int column_stroke_px = cell_height_px / 2;

// The shape of the set pixels of a cell, as the choice of a graphics character needs it.
struct InkShape {
    // clang-format off
    std::array<int, 4> quadrant{};                 // set pixels per quadrant (see block_of_quadrants)
    std::array<int, cell_height_px> row_count{};   // set pixels per pixel row
    std::array<int, cell_width_px> column_count{}; // set pixels per pixel column
    int count{0};
    long sum_x{0}, sum_y{0}, sum_xy{0};            // for the direction of a slanted line
    int left{cell_width_px}, right{-1}, top{cell_height_px}, bottom{-1};  // bounding box
    // clang-format on
};

int ones(std::uint64_t bits) { return std::popcount(bits); }

// Pixel row `y` (0-15) of a mask: bit 7 the leftmost pixel.
unsigned row_of(const CellMask& mask, int y) {
    const std::uint64_t half = y < 8 ? mask.top : mask.bottom;
    return static_cast<unsigned>(half >> (56 - 8 * (y & 7))) & 0xFFU;
}

InkShape shape_of(const CellMask& ink) {
    // The left half of every pixel row, and pixel column 0 of every row.
    constexpr std::uint64_t left_half = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t column_0 = 0x8080808080808080;
    InkShape s;
    s.quadrant = {ones(ink.top & left_half), ones(ink.top & ~left_half), ones(ink.bottom & left_half),
                  ones(ink.bottom & ~left_half)};
    s.count = ones(ink.top) + ones(ink.bottom);
    for (int x = 0; x < cell_width_px; ++x) {
        const std::uint64_t column = column_0 >> x;
        const int n = ones(ink.top & column) + ones(ink.bottom & column);
        s.column_count[static_cast<std::size_t>(x)] = n;
        s.sum_x += static_cast<long>(x) * n;
        if (n > 0) {
            s.left = std::min(s.left, x);
            s.right = x;
        }
    }
    for (int y = 0; y < cell_height_px; ++y) {
        const unsigned bits = row_of(ink, y);
        const int n = std::popcount(bits);
        s.row_count[static_cast<std::size_t>(y)] = n;
        s.sum_y += static_cast<long>(y) * n;
        // The sum of the x of the row's set pixels: the pixels at x 4-7, then at x 2, 3, 6, 7,
        // then at the odd x, each counted with the weight of its bit of x.
        const long row_sum_x = 4L * std::popcount(bits & 0x0FU) + 2L * std::popcount(bits & 0x33U) +
                               std::popcount(bits & 0x55U);
        s.sum_xy += static_cast<long>(y) * row_sum_x;
        if (n > 0) {
            s.top = std::min(s.top, y);
            s.bottom = y;
        }
    }
    return s;
}

// The block that the shape is, when every quadrant is clearly solid or clearly empty and the
// solid ones form a block of the table; else 0.
char32_t block_character(const InkShape& s) {
    unsigned solid = 0;
    for (std::size_t q = 0; q < s.quadrant.size(); ++q) {
        if (s.quadrant[q] >= solid_quadrant_px) {
            solid |= 1U << q;
        } else if (s.quadrant[q] > empty_quadrant_px) {
            return 0;
        }
    }
    return block_of_quadrants[solid];
}

// The line character for a shape that is no block.
char32_t line_character(const InkShape& s) {
    // A thin spread-out shape without a straight stroke: a slanted line.
    const int longest_row = *std::max_element(s.row_count.begin(), s.row_count.end());
    const int longest_column = *std::max_element(s.column_count.begin(), s.column_count.end());
    const int width = s.right - s.left + 1;
    const int height = s.bottom - s.top + 1;
    if (longest_row < row_stroke_px && longest_column < column_stroke_px && width >= 3 && height >= 3 &&
        s.count * 2 < width * height) {
        // The sign of the covariance of x and y: y (downward) growing with x is a backslash.
        const long covariance_n2 = s.sum_xy * s.count - s.sum_x * s.sum_y;
        if (covariance_n2 > 0) return U'\\';
        if (covariance_n2 < 0) return U'/';
    }

    // Lines: the edges of the cell that they reach.
    const unsigned edges = (s.row_count.front() > 0 ? 1U : 0U) | (s.row_count.back() > 0 ? 2U : 0U) |
                           (s.column_count.front() > 0 ? 4U : 0U) | (s.column_count.back() > 0 ? 8U : 0U);
    if (edges == 0 && s.count > 1) {
        // A short stroke inside the cell: along its longer extent (a cell is twice as tall as wide).
        return width * 2 >= height ? U'\u2500' : U'\u2502';
    }
    return line_of_edges[edges];
}

}  // namespace

CellLook classify_cell(const Framebuffer& framebuffer, int row, int column) {
    const std::uint8_t* const top_left = framebuffer.pixels().data() +
                                         static_cast<std::size_t>(row * cell_height_px) * platform::screen_width_px +
                                         static_cast<std::size_t>(column * cell_width_px);
    const auto line = [&](int y) { return top_left + static_cast<std::size_t>(y) * platform::screen_width_px; };

    // Most cells of a screen are one colour: each pixel row read as one word, and the rows'
    // differences from the first pixel gathered, so that the test is a single comparison.
    static_assert(cell_width_px == sizeof(std::uint64_t));
    const std::uint8_t first = top_left[0];
    const std::uint64_t all_first = first * std::uint64_t{0x0101010101010101};
    std::uint64_t differs = 0;
    for (int y = 0; y < cell_height_px; ++y) {
        std::uint64_t word = 0;
        std::memcpy(&word, line(y), sizeof word);
        differs |= word ^ all_first;
    }
    if (differs == 0) {
        const auto colour = static_cast<std::uint8_t>(first & 0x0F);
        return colour == 0 ? CellLook{U' ', 0, 0} : CellLook{full_block, colour, 0};
    }

    // The pixels of each colour as a mask, and how many there are.
    std::array<CellMask, platform::colour_count> of_colour{};
    for (int y = 0; y < cell_height_px; ++y) {
        const std::uint8_t* pixels = line(y);
        const int shift = 56 - 8 * (y & 7);
        for (int x = 0; x < cell_width_px; ++x) {
            CellMask& mask = of_colour[pixels[x] & 0x0FU];
            const std::uint64_t bit = std::uint64_t{0x80U >> x} << shift;
            (y < 8 ? mask.top : mask.bottom) |= bit;
        }
    }
    std::array<int, platform::colour_count> uses{};
    for (std::size_t c = 0; c < uses.size(); ++c) uses[c] = ones(of_colour[c].top) + ones(of_colour[c].bottom);

    // The background: the screen's clearing colour 0 where the cell has it, else its most used
    // colour. The foreground: the most used of the others.
    const auto most_used_except = [&](int except) {
        int best = -1;
        for (int c = 0; c < platform::colour_count; ++c) {
            if (c != except && uses[static_cast<std::size_t>(c)] > 0 &&
                (best < 0 || uses[static_cast<std::size_t>(c)] > uses[static_cast<std::size_t>(best)])) {
                best = c;
            }
        }
        return best;
    };
    const int background = uses[0] > 0 ? 0 : most_used_except(-1);
    const int foreground = most_used_except(background);
    const auto bg = static_cast<std::uint8_t>(background);

    if (foreground < 0) {
        // One colour: a blank on black, or a solid block of the colour.
        if (background == 0) return CellLook{U' ', 0, 0};
        return CellLook{full_block, bg, 0};
    }
    const auto fg = static_cast<std::uint8_t>(foreground);

    const int colours_used = static_cast<int>(std::count_if(uses.begin(), uses.end(), [](int n) { return n > 0; }));
    // The pixels of the foreground colour, a glyph's shape when the cell has two colours.
    const CellMask glyph_mask = of_colour[fg];
    if (colours_used == 2) {
        if (const int code = glyph_index().find(glyph_mask); code >= 0) {
            return CellLook{platform::cp437_to_unicode[static_cast<std::size_t>(code)], fg, bg};
        }
    }

    // A glyph drawn in colour 0 on another colour (dark text on a light background): the glyph
    // is the shape of the colour-0 pixels. Where those are the fewer, it is taken before blocks.
    const auto dark_glyph = [&]() -> std::optional<CellLook> {
        if (colours_used != 2) return std::nullopt;
        const int code = glyph_index().find(~glyph_mask);
        if (code < 0) return std::nullopt;
        return CellLook{platform::cp437_to_unicode[static_cast<std::size_t>(code)], bg, fg};
    };
    if (uses[fg] > uses[bg]) {
        if (const std::optional<CellLook> look = dark_glyph()) return *look;
    }
    // The ink: every pixel not of the background.
    const InkShape shape = shape_of(~of_colour[bg]);
    if (const char32_t block = block_character(shape); block != 0) return CellLook{block, fg, bg};
    if (const std::optional<CellLook> look = dark_glyph()) return *look;
    return CellLook{line_character(shape), fg, bg};
}

}  // namespace quelfar::host
