// The terminal renderer: which character and colours each cell becomes, and the bytes that
// bring a terminal from one frame to the next, read back through a real terminal emulator.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/common/terminal_render.hpp"
#include "host/common/utf8.hpp"
#include "platform/cp437.hpp"
#include "platform/font_cp437.hpp"
#include "platform/screen.hpp"
#include "tests/support/pty_session.hpp"

namespace quelfar::testing {
namespace {

using host::CellLook;
using host::classify_cell;
using host::render_frame;
using host::TerminalFrame;
using host::TerminalSize;
using platform::Framebuffer;

// Draws the glyph of `code` into the cell at 0-based (row, column) in two colours.
void draw_glyph(Framebuffer& fb, int row, int column, std::uint8_t code, std::uint8_t fg, std::uint8_t bg) {
    const platform::Glyph& glyph = platform::font_cp437[code];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool set = (glyph[static_cast<std::size_t>(y)] & (0x80U >> x)) != 0;
            fb.set_pixel(column * 8 + x, row * 16 + y, set ? fg : bg);
        }
    }
}

void fill_px(Framebuffer& fb, int x0, int y0, int x1, int y1, std::uint8_t colour) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) fb.set_pixel(x, y, colour);
    }
}

// The lesson's region graph in colour 15: the rectangle's top and right edges, the axes and the
// fill, at the pixels that the graph section produces.
void draw_lesson_graph(Framebuffer& fb) {
    fill_px(fb, 22, 42, 66, 42, 15);  // top edge
    fill_px(fb, 66, 42, 66, 62, 15);  // right edge
    fill_px(fb, 0, 62, 132, 62, 15);  // x axis
    fill_px(fb, 22, 0, 22, 83, 15);   // y axis, clipped at the top
    fill_px(fb, 23, 43, 65, 61, 15);  // the fill
}

// The shapes that stand for `ch` in a cell: the font's glyph of its code page 437 code, and for
// a block character also the exact part of the cell that a terminal fills.
std::vector<platform::Glyph> shapes_of(char32_t ch) {
    std::vector<platform::Glyph> shapes;
    if (const std::optional<std::uint8_t> code = platform::unicode_to_cp437(ch))
        shapes.push_back(platform::font_cp437[*code]);
    platform::Glyph g{};
    switch (ch) {
        // clang-format off
        case U'\u2580': for (int y = 0; y < 8; ++y) g[static_cast<std::size_t>(y)] = 0xFF; break;   // ▀
        case U'\u2584': for (int y = 8; y < 16; ++y) g[static_cast<std::size_t>(y)] = 0xFF; break;  // ▄
        case U'\u258C': g.fill(0xF0); break;                                                      // ▌
        case U'\u2590': g.fill(0x0F); break;                                                      // ▐
        case U'\u2588': g.fill(0xFF); break;                                                      // █
        // clang-format on
        default: return shapes;
    }
    shapes.push_back(g);
    return shapes;
}

std::string utf8(char32_t ch) {
    std::string out;
    host::append_utf8(out, ch);
    return out;
}

std::string row_of_looks(const Framebuffer& fb, int row, int columns) {
    std::string text;
    for (int column = 0; column < columns; ++column) text += utf8(classify_cell(fb, row, column).character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The palette index that the renderer's SGR codes select in an xterm-like terminal.
int xterm_index_of_foreground(int pc_colour) {
    const int code = host::ansi_foreground(pc_colour);
    return code >= 90 ? code - 90 + 8 : code - 30;
}

// --- cells

TEST(TerminalCells, EveryGlyphInTwoColoursShowsACharacterWhoseGlyphAndColoursRedrawTheCell) {
    // Given each of the 256 glyphs drawn in a cell in one of several colour pairs
    struct Colours {
        std::uint8_t fg, bg;
    };
    const Colours pairs[] = {{15, 0}, {14, 1}, {0, 7}, {4, 12}};
    for (const Colours pair : pairs) {
        for (int code = 0; code < 256; ++code) {
            Framebuffer fb;
            draw_glyph(fb, 3, 5, static_cast<std::uint8_t>(code), pair.fg, pair.bg);
            // When the cell is classified
            const CellLook look = classify_cell(fb, 3, 5);
            // Then the character, as a terminal draws it in the look's colours, is the cell
            SCOPED_TRACE(::testing::Message() << "code " << code << " fg " << int(pair.fg) << " bg " << int(pair.bg));
            const std::vector<platform::Glyph> shapes = shapes_of(look.character);
            bool same = false;
            for (const platform::Glyph& shape : shapes) {
                bool this_one = true;
                for (int y = 0; y < 16; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        const bool set = (shape[static_cast<std::size_t>(y)] & (0x80U >> x)) != 0;
                        this_one = this_one && fb.pixel(40 + x, 48 + y) == (set ? look.foreground : look.background);
                    }
                }
                same = same || this_one;
            }
            EXPECT_TRUE(same) << "shown as U+" << std::hex << std::uint32_t(look.character);
        }
    }
}

TEST(TerminalCells, TheLessonsCharactersShowAsTheirUnicodeFormsInTheirColours) {
    struct Case {
        std::uint8_t code;
        char32_t expected;
    };
    const Case cases[] = {
        {244, U'\u2320'}, {245, U'\u2321'}, {179, U'\u2502'}, {'D', U'D'}, {'=', U'='}, {'^', U'^'}, {'/', U'/'},
    };
    for (const Case c : cases) {
        Framebuffer fb;
        draw_glyph(fb, 7, 0, c.code, 15, 0);
        EXPECT_EQ(classify_cell(fb, 7, 0), (CellLook{c.expected, 15, 0})) << "code " << int(c.code);
    }
}

TEST(TerminalCells, AUniformCellIsABlankOnBlackOrASolidBlockOfItsColour) {
    Framebuffer fb;
    EXPECT_EQ(classify_cell(fb, 0, 0), (CellLook{U' ', 0, 0}));
    fill_px(fb, 8, 16, 15, 31, 15);
    EXPECT_EQ(classify_cell(fb, 1, 1), (CellLook{U'\u2588', 15, 0}));
    fill_px(fb, 16, 16, 23, 31, 4);
    EXPECT_EQ(classify_cell(fb, 1, 2), (CellLook{U'\u2588', 4, 0}));
}

TEST(TerminalCells, GraphShapesInACellReadAsLinesAndBlocks) {
    // Given one shape drawn in white into the cell at (1, 1), pixels (8..15, 16..31)
    struct Case {
        const char* shape;
        void (*draw)(Framebuffer&);
        char32_t expected;
    };
    // clang-format off
    const Case cases[] = {
        {"one-pixel horizontal line across the cell, low", [](Framebuffer& f) { fill_px(f, 8, 30, 15, 30, 15); }, U'─'},
        {"one-pixel vertical line down the cell, off centre", [](Framebuffer& f) { fill_px(f, 10, 16, 10, 31, 15); }, U'│'},
        {"vertical line ending half way", [](Framebuffer& f) { fill_px(f, 14, 16, 14, 20, 15); }, U'│'},
        {"crossing", [](Framebuffer& f) { fill_px(f, 8, 20, 15, 20, 15); fill_px(f, 12, 16, 12, 31, 15); }, U'┼'},
        {"corner: right and down", [](Framebuffer& f) { fill_px(f, 11, 22, 15, 22, 15); fill_px(f, 11, 22, 11, 31, 15); }, U'┌'},
        {"corner: left and up", [](Framebuffer& f) { fill_px(f, 8, 22, 11, 22, 15); fill_px(f, 11, 16, 11, 22, 15); }, U'┘'},
        {"tee: up, down, right", [](Framebuffer& f) { fill_px(f, 9, 16, 9, 31, 15); fill_px(f, 9, 24, 15, 24, 15); }, U'├'},
        {"tee: left, right, up", [](Framebuffer& f) { fill_px(f, 8, 28, 15, 28, 15); fill_px(f, 13, 16, 13, 28, 15); }, U'┴'},
        {"top half", [](Framebuffer& f) { fill_px(f, 8, 16, 15, 23, 15); }, U'▀'},
        {"bottom half", [](Framebuffer& f) { fill_px(f, 8, 24, 15, 31, 15); }, U'▄'},
        {"left half", [](Framebuffer& f) { fill_px(f, 8, 16, 11, 31, 15); }, U'▌'},
        {"right half", [](Framebuffer& f) { fill_px(f, 12, 16, 15, 31, 15); }, U'▐'},
        {"all but the last pixel row", [](Framebuffer& f) { fill_px(f, 8, 16, 15, 30, 15); }, U'█'},
        {"falling diagonal", [](Framebuffer& f) { for (int i = 0; i < 8; ++i) fill_px(f, 8 + i, 16 + 2 * i, 8 + i, 17 + 2 * i, 15); }, U'\\'},
        {"rising diagonal", [](Framebuffer& f) { for (int i = 0; i < 8; ++i) fill_px(f, 8 + i, 30 - 2 * i, 8 + i, 31 - 2 * i, 15); }, U'/'},
    };
    // clang-format on
    for (const Case& c : cases) {
        Framebuffer fb;
        c.draw(fb);
        const CellLook look = classify_cell(fb, 1, 1);
        EXPECT_EQ(utf8(look.character), utf8(c.expected)) << c.shape;
        EXPECT_EQ(look.foreground, 15) << c.shape;
        EXPECT_EQ(look.background, 0) << c.shape;
    }
}

TEST(TerminalCells, TheLessonsGraphReadsAsTheGraph) {
    // Given the region graph as the graph section leaves it
    Framebuffer fb;
    draw_lesson_graph(fb);
    // Then the y axis is a line, the rectangle a solid block closed by its edges, and the
    // crossing of the axes a crossing
    EXPECT_EQ(row_of_looks(fb, 0, 20), "  │");
    EXPECT_EQ(row_of_looks(fb, 1, 20), "  │");
    EXPECT_EQ(row_of_looks(fb, 2, 20), "  ├▄▄▄▄▄┐");
    EXPECT_EQ(row_of_looks(fb, 3, 20), "──┼█████┴────────");
    EXPECT_EQ(row_of_looks(fb, 4, 20), "  │");
    EXPECT_EQ(row_of_looks(fb, 5, 20), "  │");
    EXPECT_EQ(row_of_looks(fb, 6, 20), "");
}

TEST(TerminalCells, TheAnsiColourOfEachPcColourHasItsHueAndBrightness) {
    // The palette the colours are shown in: an xterm-like terminal's 16 colours.
    TerminalScreen terminal(4, 1);
    for (int colour = 0; colour < platform::colour_count; ++colour) {
        const platform::PaletteEntry pc = platform::standard_palette[static_cast<std::size_t>(colour)];
        const std::array<std::uint8_t, 3> shown = terminal.rgb_of(xterm_index_of_foreground(colour));
        // Which primaries count (over a third of the strongest) is the same on both sides.
        const int pc_max = std::max({pc.red, pc.green, pc.blue});
        const int shown_max = std::max({shown[0], shown[1], shown[2]});
        const std::array<bool, 3> pc_strong{pc.red * 3 > pc_max, pc.green * 3 > pc_max, pc.blue * 3 > pc_max};
        const std::array<bool, 3> shown_strong{shown[0] * 3 > shown_max, shown[1] * 3 > shown_max,
                                               shown[2] * 3 > shown_max};
        if (pc_max > 0) {
            EXPECT_EQ(pc_strong, shown_strong) << "PC colour " << colour;
        }
        // Colours 8-15 are the bright ones.
        EXPECT_EQ(xterm_index_of_foreground(colour) >= 8, colour >= 8) << "PC colour " << colour;
        EXPECT_EQ(host::ansi_background(colour), host::ansi_foreground(colour) + 10);
    }
}

// --- frames

// A frame with text in several colours and the lesson's graph.
Framebuffer sample_frame() {
    Framebuffer fb;
    draw_lesson_graph(fb);
    const std::string title = "Double Integral";
    for (std::size_t i = 0; i < title.size(); ++i)
        draw_glyph(fb, 0, 19 + static_cast<int>(i), static_cast<std::uint8_t>(title[i]), 15, 0);
    draw_glyph(fb, 7, 0, 244, 15, 0);
    draw_glyph(fb, 8, 0, 245, 15, 0);
    draw_glyph(fb, 7, 29, 179, 15, 0);
    for (int c = 0; c < 80; ++c) {
        draw_glyph(fb, 29, c, static_cast<std::uint8_t>('A' + c % 26), static_cast<std::uint8_t>(c % 16),
                   static_cast<std::uint8_t>((c / 16) % 8));
    }
    fill_px(fb, 600, 400, 639, 447, 9);
    return fb;
}

// Whether the terminal shows every visible cell of `fb` as the renderer classifies it.
::testing::AssertionResult shows_frame(const TerminalScreen& terminal, const Framebuffer& fb) {
    for (int row = 0; row < std::min(terminal.rows(), host::cell_rows); ++row) {
        for (int column = 0; column < std::min(terminal.columns(), host::cell_columns); ++column) {
            const CellLook want = classify_cell(fb, row, column);
            const TerminalScreen::Cell got = terminal.cell(row, column);
            const bool colours_match =
                got.background == xterm_index_of_foreground(want.background) &&
                (want.character == U' ' || got.foreground == xterm_index_of_foreground(want.foreground));
            if (got.character != want.character || !colours_match) {
                return ::testing::AssertionFailure()
                       << "cell (" << row << ", " << column << "): shows U+" << std::hex << std::uint32_t(got.character)
                       << " fg " << std::dec << got.foreground << " bg " << got.background << ", want U+" << std::hex
                       << std::uint32_t(want.character) << std::dec << " fg " << int(want.foreground) << " bg "
                       << int(want.background);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(TerminalFrames, AFullFrameShowsEveryCellInATerminal) {
    const Framebuffer fb = sample_frame();
    TerminalFrame shown;
    TerminalScreen terminal(80, 30);
    terminal.feed(render_frame(fb, TerminalSize{80, 30}, shown));
    EXPECT_TRUE(shows_frame(terminal, fb));
    EXPECT_TRUE(shown.known);
}

TEST(TerminalFrames, ASecondFrameWithNothingChangedWritesNothing) {
    const Framebuffer fb = sample_frame();
    TerminalFrame shown;
    ASSERT_FALSE(render_frame(fb, TerminalSize{80, 30}, shown).empty());
    EXPECT_EQ(render_frame(fb, TerminalSize{80, 30}, shown).size(), 0U);
}

TEST(TerminalFrames, OnlyTheCellsThatChangedAreSent) {
    // Given a terminal that showed the sample frame
    Framebuffer fb = sample_frame();
    TerminalFrame shown;
    render_frame(fb, TerminalSize{80, 30}, shown);
    // When two cells change and the next frame is sent to a terminal filled with 'X'
    draw_glyph(fb, 14, 40, 'k', 15, 0);
    fill_px(fb, 0, 100, 7, 100, 15);  // a line in cell (6, 0)
    const std::string bytes = render_frame(fb, TerminalSize{80, 30}, shown);
    TerminalScreen terminal(80, 30);
    std::string marks = "\x1b[H";
    for (int i = 0; i < 80 * 30 - 1; ++i) marks.push_back('X');
    terminal.feed(marks);
    terminal.feed(bytes);
    // Then exactly those two cells were written
    for (int row = 0; row < 30; ++row) {
        for (int column = 0; column < 80; ++column) {
            const bool changed = (row == 14 && column == 40) || (row == 6 && column == 0);
            const bool last_cell = row == 29 && column == 79;
            if (last_cell) continue;
            EXPECT_EQ(terminal.cell(row, column).character == U'X', !changed) << row << ", " << column;
        }
    }
    EXPECT_EQ(terminal.cell(14, 40).character, U'k');
    EXPECT_EQ(terminal.cell(6, 0).character, U'─');
}

TEST(TerminalFrames, ColoursAreSentOnlyWhenTheyChange) {
    // Given a screen of white text on black only
    Framebuffer fb;
    for (int row = 0; row < 30; ++row) {
        for (int column = 0; column < 80; ++column)
            draw_glyph(fb, row, column, static_cast<std::uint8_t>('a' + (row + column) % 26), 15, 0);
    }
    TerminalFrame shown;
    const std::string bytes = render_frame(fb, TerminalSize{80, 30}, shown);
    // Then one colour selection follows the reset, for the whole screen
    const std::regex sgr("\x1b\\[[0-9;]*m");
    const auto count = std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), sgr), std::sregex_iterator());
    EXPECT_EQ(count, 2);
    EXPECT_NE(bytes.find("\x1b[97;40m"), std::string::npos);
    // And the whole screen is one row-by-row run: one cursor move per row, none within a row
    const std::regex move("\x1b\\[[0-9]+;[0-9]+H");
    EXPECT_EQ(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), move), std::sregex_iterator()), 30);
}

TEST(TerminalFrames, ASmallerTerminalShowsTheTopLeftPartThatFits) {
    const Framebuffer fb = sample_frame();
    for (const TerminalSize size : {TerminalSize{80, 24}, TerminalSize{40, 10}, TerminalSize{1, 1}}) {
        SCOPED_TRACE(::testing::Message() << size.columns << " x " << size.rows);
        TerminalFrame shown;
        const std::string bytes = render_frame(fb, size, shown);
        // No cursor move goes beyond the terminal
        const std::regex move("\x1b\\[([0-9]+);([0-9]+)H");
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), move); it != std::sregex_iterator(); ++it) {
            EXPECT_LE(std::stoi((*it)[1]), size.rows);
            EXPECT_LE(std::stoi((*it)[2]), size.columns);
        }
        // And a terminal of that size shows the top-left part, unscrolled
        TerminalScreen terminal(size.columns, size.rows);
        terminal.feed(bytes);
        EXPECT_TRUE(shows_frame(terminal, fb));
    }
}

TEST(TerminalFrames, ANewSizeOrAnUnknownScreenRedrawsEverything) {
    const Framebuffer fb = sample_frame();
    TerminalFrame shown;
    render_frame(fb, TerminalSize{40, 10}, shown);
    // When the terminal grows, every cell of the new size is drawn on a cleared screen
    TerminalScreen terminal(80, 30);
    terminal.feed("garbage everywhere");
    terminal.feed(render_frame(fb, TerminalSize{80, 30}, shown));
    EXPECT_TRUE(shows_frame(terminal, fb));
    // And a screen marked unknown (after the program was suspended, say) is drawn again whole
    shown.known = false;
    TerminalScreen fresh(80, 30);
    fresh.feed(render_frame(fb, TerminalSize{80, 30}, shown));
    EXPECT_TRUE(shows_frame(fresh, fb));
}

// --- terminals that are not UTF-8

// The character that a terminal shows for byte `byte` of the DEC Special Graphics set.
char32_t dec_line_character(char byte) {
    // clang-format off
    constexpr std::pair<char, char32_t> table[] = {
        {'j', U'┘'}, {'k', U'┐'}, {'l', U'┌'}, {'m', U'└'}, {'n', U'┼'}, {'q', U'─'}, {'t', U'├'},
        {'u', U'┤'}, {'v', U'┴'}, {'w', U'┬'}, {'x', U'│'}, {'a', U'▒'}, {'f', U'°'}, {'g', U'±'},
        {'~', U'·'}, {'y', U'≤'}, {'z', U'≥'}, {'{', U'π'}, {'|', U'≠'}, {'}', U'£'},
    };
    // clang-format on
    for (const auto& [b, ch] : table) {
        if (b == byte) return ch;
    }
    return U'?';
}

TEST(TerminalFrames, OnAnAsciiTerminalLinesAreDecLineDrawingAndEveryByteIsAscii) {
    // Given the sample frame drawn for a terminal whose set is ASCII
    const Framebuffer fb = sample_frame();
    TerminalFrame shown;
    const std::string bytes = render_frame(fb, TerminalSize{80, 30}, shown, host::TerminalCharset::ascii);
    // Then no byte is outside ASCII
    for (const char byte : bytes) ASSERT_LT(static_cast<unsigned char>(byte), 0x80U);
    // And a terminal shows each cell as its character in that set: lines from the DEC set,
    // a full block as a blank in its colour
    TerminalScreen terminal(80, 30);
    terminal.feed(bytes);
    for (int row = 0; row < 30; ++row) {
        for (int column = 0; column < 80; ++column) {
            const CellLook look = classify_cell(fb, row, column);
            const host::EncodedCharacter e = host::encode_character(host::TerminalCharset::ascii, look.character);
            const TerminalScreen::Cell got = terminal.cell(row, column);
            SCOPED_TRACE(::testing::Message()
                         << "cell (" << row << ", " << column << ") U+" << std::hex << std::uint32_t(look.character));
            switch (e.set) {
                case host::EncodedCharacter::Set::text: EXPECT_EQ(got.character, static_cast<char32_t>(e.byte)); break;
                case host::EncodedCharacter::Set::lines: EXPECT_EQ(got.character, dec_line_character(e.byte)); break;
                case host::EncodedCharacter::Set::blank:
                    EXPECT_EQ(got.character, U' ');
                    EXPECT_EQ(got.background, xterm_index_of_foreground(look.foreground));
                    break;
            }
        }
    }
    // The lesson's graph: its axes and edges in DEC lines, the filled rectangle solid
    EXPECT_EQ(terminal.row_text(2), "  ├▒▒▒▒▒┐");
    EXPECT_EQ(terminal.row_text(3), "──┼     ┴────────");
    EXPECT_EQ(terminal.cell(3, 4).background, 15);
    // And the terminal's own set is back in place after the frame
    terminal.feed("\x1b[30;1Hq");
    EXPECT_EQ(terminal.cell(29, 0).character, U'q');
    // A second frame with nothing new still sends nothing
    EXPECT_EQ(render_frame(fb, TerminalSize{80, 30}, shown, host::TerminalCharset::ascii), "");
}

TEST(TerminalFrames, OnALatin1TerminalItsOwnLettersAreUsed) {
    // Given a cell with a (code page 437 132) and one with a line, for a Latin-1 terminal
    Framebuffer fb;
    draw_glyph(fb, 0, 0, 132, 15, 0);
    draw_glyph(fb, 0, 1, 179, 15, 0);
    TerminalFrame shown;
    const std::string bytes = render_frame(fb, TerminalSize{80, 30}, shown, host::TerminalCharset::latin1);
    // Then the letter is its Latin-1 byte, and the line a DEC line, the set switched back at the end
    EXPECT_NE(bytes.find("\xe4\x1b(0x"), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\x1b(B");
}

}  // namespace
}  // namespace quelfar::testing
