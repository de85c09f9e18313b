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
    friend constexpr bool operator==(const CellMask&, const CellMask&) = default;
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

// Every distinct glyph shape of the font with the code shown for it, in a hash table of open
// addressing: a lookup is a probe or two instead of a search. Where several codes share a shape,
// printable ASCII is preferred, then the codes 128-255, then the graphic forms of the control codes.
struct GlyphIndex {
    static constexpr std::size_t slot_bits = 9;  // 512 slots for at most 256 shapes
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    struct Slot {
        CellMask mask;
        int code{-1};  // -1: empty
    };
    std::array<Slot, slot_count> slots{};

    static std::size_t slot_of(const CellMask& mask) {
        const std::uint64_t mixed = (mask.top * 0x9E3779B97F4A7C15U) ^ (mask.bottom * 0xC2B2AE3D27D4EB4FU);
        return static_cast<std::size_t>(mixed >> (64 - slot_bits));
    }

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
            std::size_t i = slot_of(mask);
            while (slots[i].code >= 0 && slots[i].mask != mask) i = (i + 1) % slot_count;
            if (slots[i].code < 0) slots[i] = Slot{mask, code};  // else an earlier code has the shape
        }
    }

    // The code whose glyph is exactly `mask`, or -1.
    int find(const CellMask& mask) const {
        for (std::size_t i = slot_of(mask);; i = (i + 1) % slot_count) {
            const Slot& slot = slots[i];
            if (slot.code < 0 || slot.mask == mask) return slot.code;
        }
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

// The number of set bits. On x86 without the processor's own instruction (the baseline that
// distributions build for), std::popcount is a call into the compiler's run-time library for
// every count; there this is the same few operations in line. Elsewhere (WebAssembly, ARM) the
// instruction is always there.
constexpr int ones(std::uint64_t bits) {
#if !(defined(__x86_64__) || defined(__i386__)) || defined(__POPCNT__)
    return std::popcount(bits);
#else
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((bits * 0x0101010101010101) >> 56);
#endif
}
static_assert(ones(0) == 0 && ones(~std::uint64_t{0}) == 64 && ones(0x8000000000000001) == 2 && ones(0xF0F0) == 8);

// Pixel row `y` (0-15) of a mask: bit 7 the leftmost pixel.
unsigned row_of(const CellMask& mask, int y) {
    const std::uint64_t half = y < 8 ? mask.top : mask.bottom;
    return static_cast<unsigned>(half >> (56 - 8 * (y & 7))) & 0xFFU;
}

// Pixel row `pixels` (8 pixels) as a word holding pixel x in its byte x, bits 8x to 8x + 7.
std::uint64_t row_word(const std::uint8_t* pixels) {
    std::uint64_t word = 0;
    std::memcpy(&word, pixels, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) swapped |= ((word >> (8 * i)) & 0xFFU) << (56 - 8 * i);
        word = swapped;
    }
    return word;
}

// Bit 0 of each byte of `bytes` as one row of a mask: byte 0 as bit 7, byte 7 as bit 0. The
// multiplication moves bit 8x to bit 63 - x; no two of its terms meet, so nothing carries.
std::uint64_t gather_row(std::uint64_t bytes) { return ((bytes & 0x0101010101010101) * 0x8040201008040201) >> 56; }

// Which of the 8 rows of a half of a mask have any pixel set: bit r for row r. Each byte is
// folded onto its bit 0 first (nonzero: the low seven bits plus 0x7F carry into bit 7).
unsigned rows_with_ink(std::uint64_t half) {
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
    const std::uint64_t nonzero = ((half | ((half & low_bits) + low_bits)) >> 7) & 0x0101010101010101;
    // Row r is byte 7 - r, which gather_row puts at bit r.
    return static_cast<unsigned>(gather_row(nonzero));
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
    }
    // The bounding box: the columns with ink are the bits of all rows ORed together (bit 7 the
    // leftmost); the rows with ink, bit y for row y. An empty mask gives the defaults.
    std::uint64_t any_row = ink.top | ink.bottom;
    any_row |= any_row >> 32;
    any_row |= any_row >> 16;
    any_row |= any_row >> 8;
    const auto columns = static_cast<std::uint8_t>(any_row);
    s.left = std::countl_zero(columns);
    s.right = cell_width_px - 1 - std::countr_zero(columns);
    const auto rows = static_cast<std::uint16_t>(rows_with_ink(ink.top) | rows_with_ink(ink.bottom) << 8);
    s.top = std::countr_zero(rows);
    s.bottom = cell_height_px - 1 - std::countl_zero(rows);
    for (int y = 0; y < cell_height_px; ++y) {
        const unsigned bits = row_of(ink, y);
        const int n = ones(bits);
        s.row_count[static_cast<std::size_t>(y)] = n;
        s.sum_y += static_cast<long>(y) * n;
        // The sum of the x of the row's set pixels: the pixels at x 4-7, then at x 2, 3, 6, 7,
        // then at the odd x, each counted with the weight of its bit of x.
        const long row_sum_x = 4L * ones(bits & 0x0FU) + 2L * ones(bits & 0x33U) + ones(bits & 0x55U);
        s.sum_xy += static_cast<long>(y) * row_sum_x;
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

// The look of a cell whose most used colours are `fg` and `bg` (the background), with the pixels
// `glyph_mask` of the one and `background_mask` of the other, `uses_fg` and `uses_bg` of them.
CellLook look_of_colours(std::uint8_t fg, std::uint8_t bg, const CellMask& glyph_mask, const CellMask& background_mask,
                         int uses_fg, int uses_bg) {
    // Two colours exactly when the foreground and background have every pixel between them.
    const bool two_colours = uses_fg + uses_bg == cell_width_px * cell_height_px;
    if (two_colours) {
        if (const int code = glyph_index().find(glyph_mask); code >= 0) {
            return CellLook{platform::cp437_to_unicode[static_cast<std::size_t>(code)], fg, bg};
        }
    }

    // A glyph drawn in colour 0 on another colour (dark text on a light background): the glyph
    // is the shape of the colour-0 pixels. Where those are the fewer, it is taken before blocks.
    const auto dark_glyph = [&]() -> std::optional<CellLook> {
        if (!two_colours) return std::nullopt;
        const int code = glyph_index().find(~glyph_mask);
        if (code < 0) return std::nullopt;
        return CellLook{platform::cp437_to_unicode[static_cast<std::size_t>(code)], bg, fg};
    };
    if (uses_fg > uses_bg) {
        if (const std::optional<CellLook> look = dark_glyph()) return *look;
    }
    // The ink: every pixel not of the background.
    const InkShape shape = shape_of(~background_mask);
    if (const char32_t block = block_character(shape); block != 0) return CellLook{block, fg, bg};
    if (const std::optional<CellLook> look = dark_glyph()) return *look;
    return CellLook{line_character(shape), fg, bg};
}

// The commonest cell of more than one colour, read without the bit planes: pixels of one colour
// c (1-15) on colour 0, as text and lines leave them on the cleared screen. Its look is read
// from the mask of the pixels of c, as the general reading below would read it; any other cell
// gives nothing here.
std::optional<CellLook> ink_on_black(const std::uint8_t* top_left) {
    constexpr std::uint64_t colour_bits = 0x0F0F0F0F0F0F0F0F;  // the colour of each pixel
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
    constexpr std::uint64_t byte_ones = 0x0101010101010101;
    std::array<std::uint64_t, cell_height_px> colours{};
    std::array<std::uint64_t, cell_height_px> inked{};  // 1 in each byte whose pixel is not colour 0
    std::uint64_t any = 0;
    for (std::size_t y = 0; y < colours.size(); ++y) {
        const std::uint64_t word = row_word(top_left + y * platform::screen_width_px) & colour_bits;
        colours[y] = word;
        // A byte of at most 0x0F plus 0x7F reaches bit 7 exactly when it is not zero, and never
        // carries into the next byte.
        inked[y] = ((word + low_bits) >> 7) & byte_ones;
        any |= word;
    }
    // The ORed colours of all inked pixels: c itself when they all have one colour.
    any |= any >> 32;
    any |= any >> 16;
    any |= any >> 8;
    const auto ink = static_cast<std::uint8_t>(any & 0x0F);
    if (ink == 0) return std::nullopt;
    CellMask mask;
    std::uint64_t other_colours = 0;
    for (std::size_t r = 0; r < 8; ++r) {
        other_colours |= (colours[r] ^ inked[r] * ink) | (colours[r + 8] ^ inked[r + 8] * ink);
        mask.top |= gather_row(inked[r]) << (56 - 8 * r);
        mask.bottom |= gather_row(inked[r + 8]) << (56 - 8 * r);
    }
    // More than one ink colour, or no pixel of colour 0 (pixels that differ only in bits beyond
    // the 16 colours): left to the general reading.
    if (other_colours != 0 || ~mask == CellMask{}) return std::nullopt;
    const int inked_px = ones(mask.top) + ones(mask.bottom);
    return look_of_colours(ink, 0, mask, ~mask, inked_px, cell_width_px * cell_height_px - inked_px);
}

// A cell of more than one pixel value, whose top-left pixel is at `top_left`. Kept out of line,
// so that classify_cell's quick test for a cell of one colour sets up none of the arrays here.
[[gnu::noinline]] CellLook classify_mixed_cell(const std::uint8_t* top_left) {
    if (const std::optional<CellLook> look = ink_on_black(top_left)) return *look;

    // The cell's four bit planes: plane k holds bit k of every pixel's colour.
    std::array<std::uint64_t, cell_height_px> words{};
    for (std::size_t y = 0; y < words.size(); ++y) words[y] = row_word(top_left + y * platform::screen_width_px);
    // Half h (rows 0-7, rows 8-15) of the plane of bit k.
    const auto plane_half = [&](unsigned k, std::size_t h) {
        std::uint64_t bits = 0;
        for (std::size_t r = 0; r < 8; ++r) bits |= gather_row(words[8 * h + r] >> k) << (56 - 8 * r);
        return bits;
    };
    const std::array<std::array<std::uint64_t, 2>, 4> plane{{
        {plane_half(0, 0), plane_half(0, 1)},
        {plane_half(1, 0), plane_half(1, 1)},
        {plane_half(2, 0), plane_half(2, 1)},
        {plane_half(3, 0), plane_half(3, 1)},
    }};
    // The pixels of each colour as a mask: where every plane has that colour's bit set or clear
    // as the colour does. Made from the four combinations of planes 0 and 1 and the four of
    // planes 2 and 3: colour c is combination c % 4 of the first and c / 4 of the second.
    const auto pairs = [](std::uint64_t low, std::uint64_t high) {
        return std::array<std::uint64_t, 4>{~low & ~high, low & ~high, ~low & high, low & high};
    };
    const std::array<std::uint64_t, 4> top_low = pairs(plane[0][0], plane[1][0]);
    const std::array<std::uint64_t, 4> top_high = pairs(plane[2][0], plane[3][0]);
    const std::array<std::uint64_t, 4> bottom_low = pairs(plane[0][1], plane[1][1]);
    const std::array<std::uint64_t, 4> bottom_high = pairs(plane[2][1], plane[3][1]);
    std::array<CellMask, platform::colour_count> of_colour{};
    std::array<int, platform::colour_count> uses{};
    unsigned present = 0;  // bit c: colour c has pixels
    for (std::size_t c = 0; c < of_colour.size(); ++c) {
        of_colour[c] = CellMask{top_low[c % 4] & top_high[c / 4], bottom_low[c % 4] & bottom_high[c / 4]};
        // Most cells hold two or three colours: the others are not counted.
        const CellMask& mask = of_colour[c];
        if ((mask.top | mask.bottom) != 0) {
            uses[c] = ones(mask.top) + ones(mask.bottom);
            present |= 1U << c;
        }
    }

    // The background: the screen's clearing colour 0 where the cell has it, else its most used
    // colour. The foreground: the most used of the others.
    const auto most_used_except = [&](int except) {
        int best = -1;  // the first of the most used, or -1 when no other colour is used
        int best_uses = 0;
        const unsigned others = except < 0 ? present : present & ~(1U << except);
        for (unsigned left = others; left != 0; left &= left - 1) {
            const int c = std::countr_zero(left);
            if (uses[static_cast<std::size_t>(c)] > best_uses) {
                best = c;
                best_uses = uses[static_cast<std::size_t>(c)];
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

    return look_of_colours(fg, bg, of_colour[fg], of_colour[bg], uses[fg], uses[bg]);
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
    return classify_mixed_cell(top_left);
}

std::array<CellLook, cell_columns> classify_row(const Framebuffer& framebuffer, int row) {
    std::array<CellLook, cell_columns> looks{};  // blanks on black
    // Rows that nothing was drawn on since the screen was cleared are not read at all: most of
    // the lesson's screen, whose pages of memory are then never touched.
    if (framebuffer.rows_untouched(row * cell_height_px, cell_height_px)) {
        if (const std::uint8_t colour = framebuffer.cleared_colour() & 0x0F; colour != 0)
            looks.fill(CellLook{full_block, colour, 0});
        return looks;
    }
    const std::uint8_t* const band =
        framebuffer.pixels().data() + static_cast<std::size_t>(row * cell_height_px) * platform::screen_width_px;
    // Each cell's 16 pixel rows ORed together, a word of 8 pixels: zero for a cell of colour 0.
    // Eight cells at a time, so that their words stay in registers down the 16 rows.
    constexpr std::size_t block = 8;
    static_assert(cell_columns % block == 0);
    std::array<std::uint64_t, cell_columns> ored{};
    for (std::size_t first = 0; first < ored.size(); first += block) {
        std::array<std::uint64_t, block> sum{};
        for (std::size_t y = 0; y < cell_height_px; ++y) {
            const std::uint8_t* line = band + y * platform::screen_width_px + first * cell_width_px;
#pragma GCC unroll 8
            for (std::size_t k = 0; k < block; ++k) {
                std::uint64_t word = 0;
                std::memcpy(&word, line + k * cell_width_px, sizeof word);
                sum[k] |= word;
            }
        }
        std::copy(sum.begin(), sum.end(), ored.begin() + static_cast<std::ptrdiff_t>(first));
    }
    for (std::size_t column = 0; column < looks.size(); ++column) {
        if (ored[column] != 0) looks[column] = classify_cell(framebuffer, row, static_cast<int>(column));
    }
    return looks;
}

}  // namespace quelfar::host
