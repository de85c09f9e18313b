// Tests of the generated code page 437 font and of the code page 437 <-> Unicode tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/cp437.hpp"
#include "platform/font_cp437.hpp"

namespace {

using quelfar::platform::cp437_to_unicode;
using quelfar::platform::font_cp437;
using quelfar::platform::Glyph;
using quelfar::platform::glyph_height_px;
using quelfar::platform::unicode_to_cp437;

const Glyph& glyph(int code) { return font_cp437[static_cast<std::size_t>(code)]; }

bool blank(const Glyph& g) {
    for (const std::uint8_t row : g) {
        if (row != 0) {
            return false;
        }
    }
    return true;
}

struct ShapeCase {
    int code;
    Glyph rows;
};

// Whole glyphs as drawn in the VGA console font the table is generated from.
TEST(Font, GlyphsHaveTheVgaShapes) {
    const ShapeCase cases[] = {
        // 'A': a pointed apex, the bar on row 7, legs to row 11.
        {'A', {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        // '0': an oval with a centre dot on rows 6-7.
        {'0', {0x00, 0x00, 0x38, 0x6C, 0xC6, 0xC6, 0xD6, 0xD6, 0xC6, 0xC6, 0x6C, 0x38, 0x00, 0x00, 0x00, 0x00}},
        // 0x03 heart, from the second VGA source file.
        {0x03, {0x00, 0x00, 0x00, 0x00, 0x6C, 0xFE, 0xFE, 0xFE, 0xFE, 0x7C, 0x38, 0x10, 0x00, 0x00, 0x00, 0x00}},
        // 0xC9 double top-left corner: a genuine double line, not the single corner stand-in.
        {0xC9, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
        // 0xDB full block.
        {0xDB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(glyph(c.code), c.rows);
    }
}

TEST(Font, BlankCodesHaveNoPixelsAndPrintableAsciiHasSome) {
    for (const int code : {0x00, 0x20, 0xFF}) {
        EXPECT_TRUE(blank(glyph(code))) << "code " << code;
    }
    for (int code = 0x21; code <= 0x7E; ++code) {
        EXPECT_FALSE(blank(glyph(code))) << "code " << code;
    }
}

// A font built from look-alike stand-ins (double lines drawn as single ones, triangles as
// arrows) repeats glyphs; the real code page 437 font draws every non-blank code differently.
TEST(Font, NonBlankCodesAllDiffer) {
    const auto is_blank_code = [](int code) { return code == 0x00 || code == 0x20 || code == 0xFF; };
    for (int a = 0; a < 256; ++a) {
        for (int b = a + 1; b < 256; ++b) {
            if (!is_blank_code(a) && !is_blank_code(b)) {
                EXPECT_NE(glyph(a), glyph(b)) << "codes " << a << " and " << b;
            }
        }
    }
}

// 0xF4 stacked on 0xF5 must read as one tall integral: its stem runs without a gap from the
// hook at the top of 0xF4 across the cell boundary into 0xF5.
TEST(Font, IntegralHalvesJoinIntoOneStem) {
    const Glyph& top = glyph(0xF4);
    const Glyph& bottom = glyph(0xF5);
    const std::uint8_t stem = top[glyph_height_px - 1] & bottom[0];
    ASSERT_NE(stem, 0) << "no column is lit on both sides of the boundary";

    int first_lit = -1;
    int last_lit = -1;
    for (int r = 0; r < 2 * glyph_height_px; ++r) {
        const std::uint8_t row = r < glyph_height_px ? top[static_cast<std::size_t>(r)]
                                                     : bottom[static_cast<std::size_t>(r - glyph_height_px)];
        if ((row & stem) == stem) {
            if (first_lit < 0) {
                first_lit = r;
            }
            EXPECT_TRUE(last_lit < 0 || last_lit == r - 1) << "gap in the stem above row " << r;
            last_lit = r;
        }
    }
    // The stem starts inside 0xF4 (below its hook) and ends inside 0xF5 (above its hook).
    EXPECT_GT(first_lit, 0);
    EXPECT_LT(last_lit, 2 * glyph_height_px - 1);
    EXPECT_GE(last_lit - first_lit + 1, glyph_height_px);
}

// Vertical box lines have the same pixels on every row, so stacked cells join into one line.
TEST(Font, VerticalBoxLinesCoverEveryRow) {
    for (const int code : {0xB3, 0xBA}) {
        const Glyph& g = glyph(code);
        EXPECT_NE(g[0], 0) << "code " << code;
        for (const std::uint8_t row : g) {
            EXPECT_EQ(row, g[0]) << "code " << code;
        }
    }
    EXPECT_EQ(glyph(0xB3)[0], 0x18) << "single line: two pixels at the cell's centre";
}

TEST(Cp437, EveryCodeMapsToUnicodeAndBack) {
    for (int code = 1; code < 256; ++code) {
        const char32_t ch = cp437_to_unicode[static_cast<std::size_t>(code)];
        EXPECT_EQ(unicode_to_cp437(ch), std::optional<std::uint8_t>(code)) << "code " << code;
    }
    // Code 0 shows as a blank, so its character is the space, which is code 32's own.
    EXPECT_EQ(cp437_to_unicode[0], U' ');
    EXPECT_EQ(unicode_to_cp437(U' '), std::optional<std::uint8_t>(0x20));
}

struct MappingCase {
    char32_t ch;
    int code;
    bool shown_as;  // cp437_to_unicode[code] is ch (otherwise ch is only accepted as input)
};

TEST(Cp437, KnownCharactersMapToTheirCodes) {
    // clang-format off
    const MappingCase cases[] = {
        {U'\u263A', 0x01, true},   // ☺ graphic form of 1
        {U'\u25D9', 0x0A, true},   // ◙ graphic form of 10
        {U'\u25BC', 0x1F, true},   // ▼ graphic form of 31
        {U'A', 0x41, true},
        {U'~', 0x7E, true},
        {U'\u2302', 0x7F, true},   // ⌂ graphic form of 127
        {U'\u00C7', 0x80, true},   // Ç
        {U'\u20A7', 0x9E, true},   // ₧
        {U'\u2502', 0xB3, true},   // │
        {U'\u2320', 0xF4, true},   // ⌠
        {U'\u2321', 0xF5, true},   // ⌡
        {U'\u00B7', 0xFA, true},   // · middle dot
        {U'\u2219', 0xF9, true},   // ∙ bullet operator
        {U'\u00A0', 0xFF, true},   // no-break space
        {U'\u0000', 0x00, false},  // NUL
        {U'\u0001', 0x01, false},  // typed control characters keep their value
        {U'\u000D', 0x0D, false},
        {U'\u001B', 0x1B, false},
        {U'\u001F', 0x1F, false},
        {U'\u007F', 0x7F, false},
        {U'\u03B2', 0xE1, false},  // β written for ß
        {U'\u03BC', 0xE6, false},  // μ written for µ
        {U'\u2126', 0xEA, false},  // ohm sign written for Ω
        {U'\u25B6', 0x10, false},  // ▶ written for ►
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.ch));
        EXPECT_EQ(unicode_to_cp437(c.ch), std::optional<std::uint8_t>(c.code));
        if (c.shown_as) {
            EXPECT_EQ(cp437_to_unicode[static_cast<std::size_t>(c.code)], c.ch);
        }
    }
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoCode) {
    for (const char32_t ch :
         {U'\u20AC', U'\u0080', U'\u00C0', U'\u0100', U'\u2503', U'\uFFFD', U'\U0001F600', char32_t{0x110000}}) {
        EXPECT_EQ(unicode_to_cp437(ch), std::nullopt) << static_cast<std::uint32_t>(ch);
    }
}

}  // namespace
