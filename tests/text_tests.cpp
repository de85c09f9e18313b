// Tests of the text on the mode-12 screen: the cursor, the printing rules, line ends and
// scrolling, the glyphs in their cells, the error report at the cursor and the lesson's worked
// solution as it stands on the finished screen.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "lesson/lesson.hpp"
#include "platform/font_cp437.hpp"
#include "platform/machine.hpp"
#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "platform/text.hpp"
#include "tests/support/machine_test.hpp"
#include "tests/support/screen_compare.hpp"

namespace quelfar::testing {
namespace {

using platform::absent;
using platform::Arg;
using platform::char_string;
using platform::font_cp437;
using platform::Framebuffer;
using platform::print_line;
using platform::print_text;
using platform::screen_height_px;
using platform::screen_width_px;
using platform::set_text_cursor;
using platform::String;

constexpr int cell_width_px = 8;
constexpr int cell_height_px = 16;
constexpr std::uint8_t text_colour = 15;

std::unique_ptr<Framebuffer> black_screen() { return std::make_unique<Framebuffer>(); }

// Puts the glyph of `code` into the cell at (row, column) of `fb` as the screen shows a character:
// the glyph's pixels in colour 15, the rest of the cell in colour 0.
void put_glyph(Framebuffer& fb, int row, int column, std::uint8_t code) {
    const platform::Glyph& glyph = font_cp437[code];
    for (int dy = 0; dy < cell_height_px; ++dy) {
        for (int dx = 0; dx < cell_width_px; ++dx) {
            const bool lit = ((glyph[static_cast<std::size_t>(dy)] << dx) & 0x80) != 0;
            fb.set_pixel((column - 1) * cell_width_px + dx, (row - 1) * cell_height_px + dy, lit ? text_colour : 0);
        }
    }
}

// Whether the cell at (row, column) of the screen shows exactly the glyph of `code`.
::testing::AssertionResult cell_shows(const Framebuffer& fb, int row, int column, std::uint8_t code) {
    const platform::Glyph& glyph = font_cp437[code];
    for (int dy = 0; dy < cell_height_px; ++dy) {
        for (int dx = 0; dx < cell_width_px; ++dx) {
            const bool lit = ((glyph[static_cast<std::size_t>(dy)] << dx) & 0x80) != 0;
            const int x = (column - 1) * cell_width_px + dx;
            const int y = (row - 1) * cell_height_px + dy;
            if (fb.pixel(x, y) != (lit ? text_colour : 0)) {
                return ::testing::AssertionFailure()
                       << "cell (" << row << ", " << column << ") does not show code " << int{code} << ": pixel (" << x
                       << ", " << y << ") is " << int{fb.pixel(x, y)};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A string of `length` bytes, each telling its place: 'A' to 'Z' over and over.
std::string letters(int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

// A string whose bytes stay alive for the whole test.
String constant(const std::string& s) { return String::constant(s); }

struct Cursor {
    int row;
    int column;
    friend bool operator==(Cursor, Cursor) = default;
};
std::ostream& operator<<(std::ostream& out, Cursor c) { return out << "(" << c.row << ", " << c.column << ")"; }

class TextTest : public MachineTest {
protected:
    // Given the mode-12 screen, freshly selected.
    void SetUp() override {
        MachineTest::SetUp();
        platform::set_screen_mode({12});
    }

    Cursor cursor() { return Cursor{m().text.row, m().text.column}; }
    const Framebuffer& screen() { return m().framebuffer; }

    // Fills the whole screen with colours from a fixed random sequence, so that every text row
    // differs from its neighbours.
    void fill_with_noise() {
        std::minstd_rand noise(20240611);
        for (int y = 0; y < screen_height_px; ++y) {
            for (int x = 0; x < screen_width_px; ++x) {
                m().framebuffer.set_pixel(x, y, static_cast<std::uint8_t>(noise() % 16));
            }
        }
    }
};

// --- the fit test, the wrap and the line end

struct PrintCase {
    const char* name;
    int column;    // where the cursor stands before, on row 10
    int length;    // bytes printed
    bool line;     // print_line rather than print_text
    Cursor first;  // where the first byte lands; the others follow in reading order
    Cursor after;  // where the cursor stands afterwards
};

TEST_F(TextTest, StringsLandWhereTheFitTestAndTheWrapPutThem) {
    // clang-format off
    const PrintCase cases[] = {
        // name                             column length line   first     after
        {"80_bytes_line_at_column_1",        1,    80,    true,  {10, 1},  {11, 1}},
        {"81_bytes_line_at_column_1",        1,    81,    true,  {10, 1},  {12, 1}},
        {"10_bytes_at_column_75",            75,   10,    false, {11, 1},  {11, 11}},
        {"6_bytes_at_column_75",             75,   6,     false, {10, 75}, {10, 81}},
        {"76_bytes_at_column_5_just_fit",    5,    76,    false, {10, 5},  {10, 81}},
        {"77_bytes_at_column_5_end_first",   5,    77,    false, {11, 1},  {11, 78}},
        {"300_bytes_at_column_1_no_end",     1,    300,   false, {10, 1},  {13, 61}},
        {"255_bytes_at_column_2_end_first",  2,    255,   false, {11, 1},  {14, 16}},
        {"256_bytes_at_column_1_no_end",     1,    256,   true,  {10, 1},  {14, 1}},
    };
    // clang-format on
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        platform::set_screen_mode({12});
        const std::string text = letters(c.length);
        set_text_cursor(10, c.column);
        if (c.line) {
            print_line(constant(text));
        } else {
            print_text(constant(text));
        }

        auto expected = black_screen();
        const int first_place = (c.first.row - 1) * 80 + (c.first.column - 1);
        for (int i = 0; i < c.length; ++i) {
            const int place = first_place + i;
            put_glyph(*expected, place / 80 + 1, place % 80 + 1,
                      static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]));
        }
        EXPECT_TRUE(screens_match(screen(), *expected, std::string("print.") + c.name));
        EXPECT_EQ(cursor(), c.after);
    }
}

TEST_F(TextTest, AByteAfterAFullRowStartsTheNextRow) {
    set_text_cursor(10, 75);
    print_text(constant("ABCDEF"));
    ASSERT_EQ(cursor(), (Cursor{10, 81}));

    print_text(constant("G"));

    EXPECT_TRUE(cell_shows(screen(), 10, 80, 'F'));
    EXPECT_TRUE(cell_shows(screen(), 11, 1, 'G'));
    EXPECT_EQ(cursor(), (Cursor{11, 2}));
}

TEST_F(TextTest, EmptyStringDrawsNothing) {
    // At column 81 only the empty string fits: print_text of it leaves even a full row alone.
    set_text_cursor(10, 75);
    print_text(constant("ABCDEF"));
    const std::uint64_t generation = screen().generation();

    print_text(platform::empty_string);
    EXPECT_EQ(cursor(), (Cursor{10, 81}));
    EXPECT_EQ(screen().generation(), generation);

    // print_line of it only ends the line.
    auto before = std::make_unique<Framebuffer>(screen());
    print_line(platform::empty_string);
    EXPECT_EQ(cursor(), (Cursor{11, 1}));
    EXPECT_TRUE(screens_match(screen(), *before, "empty_print_line"));
}

// --- scrolling and row 30

// The screen `before` after one scroll of the text window: rows 2-29 one text row up, row 29
// cleared, row 30 as it was.
std::unique_ptr<Framebuffer> scrolled(const Framebuffer& before) {
    auto after = std::make_unique<Framebuffer>(before);
    for (int y = 0; y < 464; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            after->set_pixel(x, y, y < 448 ? before.pixel(x, y + 16) : 0);
        }
    }
    return after;
}

TEST_F(TextTest, LineEndOnRow29ScrollsTheWindowAndKeepsRow30) {
    fill_with_noise();
    auto before = std::make_unique<Framebuffer>(screen());
    set_text_cursor(29, 40);

    print_line(platform::empty_string);

    EXPECT_TRUE(screens_match(screen(), *scrolled(*before), "scroll.line_end_on_row_29"));
    EXPECT_EQ(cursor(), (Cursor{29, 1}));
}

TEST_F(TextTest, TextOnRow30StaysThereAndItsLineEndScrollsTheWindow) {
    fill_with_noise();
    set_text_cursor(30, 1);
    print_text(constant("Z"));
    auto before = std::make_unique<Framebuffer>(screen());

    print_line(platform::empty_string);

    EXPECT_TRUE(cell_shows(screen(), 30, 1, 'Z'));
    EXPECT_TRUE(screens_match(screen(), *scrolled(*before), "scroll.line_end_on_row_30"));
    EXPECT_EQ(cursor(), (Cursor{29, 1}));
}

TEST_F(TextTest, WrapOnRow29ScrollsBeforeTheNextByte) {
    set_text_cursor(29, 1);
    print_text(constant(letters(81)));

    EXPECT_TRUE(cell_shows(screen(), 28, 1, 'A'));
    EXPECT_TRUE(cell_shows(screen(), 28, 80, letters(80).back()));
    EXPECT_TRUE(cell_shows(screen(), 29, 1, letters(81).back()));
    for (int column = 2; column <= 80; ++column) EXPECT_TRUE(cell_shows(screen(), 29, column, 0)) << column;
    EXPECT_EQ(cursor(), (Cursor{29, 2}));
}

// --- glyphs in their cells

TEST_F(TextTest, EveryCodeFrom32To255IsDrawnAsItsGlyph) {
    std::string codes;
    for (int code = 32; code <= 255; ++code) codes.push_back(static_cast<char>(code));
    print_text(constant(codes));

    for (int code = 32; code <= 255; ++code) {
        const int place = code - 32;
        EXPECT_TRUE(cell_shows(screen(), place / 80 + 1, place % 80 + 1, static_cast<std::uint8_t>(code)));
    }
}

TEST_F(TextTest, AGlyphReplacesItsWholeCell) {
    // Given pixels of the graph, in another colour, inside cells (3, 5) and (3, 6).
    for (int x = 32; x < 48; ++x) m().framebuffer.set_pixel(x, 40, 9);
    m().framebuffer.set_pixel(47, 32, 15);

    // When a blank is printed in (3, 5) and an "A" in (3, 6).
    set_text_cursor(3, 5);
    print_text(constant(" "));
    print_text(constant("A"));

    // Then the blank's cell is all colour 0 and the "A" cell holds only the glyph's pixels.
    for (int y = 32; y < 48; ++y) {
        for (int x = 32; x < 40; ++x) ASSERT_EQ(screen().pixel(x, y), 0) << x << ", " << y;
    }
    EXPECT_TRUE(cell_shows(screen(), 3, 6, 'A'));
    EXPECT_EQ(screen().pixel(48, 40), 0) << "the next cell is untouched";
}

// --- the cursor

struct CursorCase {
    Arg row, column, visibility, start_line, stop_line;
};

TEST_F(TextTest, CursorArgumentsOutOfRangeFailWithError5) {
    // clang-format off
    const CursorCase failing[] = {
        // row    column  visibility start  stop
        {0,       1,      absent,    absent, absent},
        {31,      1,      absent,    absent, absent},
        {1,       0,      absent,    absent, absent},
        {1,       81,     absent,    absent, absent},
        {-1,      1,      absent,    absent, absent},
        {256,     1,      absent,    absent, absent},
        {absent,  81,     absent,    absent, absent},
        {5,       5,      2,         absent, absent},
        {5,       5,      -1,        absent, absent},
        {5,       5,      absent,    32,     absent},
        {5,       5,      absent,    0,      32},
        {5,       5,      absent,    absent, 7},
        {5,       5,      1,         absent, 7},
    };
    // clang-format on
    for (const CursorCase& c : failing) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row.value_or(-99) << " column " << c.column.value_or(-99)
                                          << " visibility " << c.visibility.value_or(-99) << " start "
                                          << c.start_line.value_or(-99) << " stop " << c.stop_line.value_or(-99));
        start();
        platform::set_screen_mode({12});
        host.stdout_text.clear();
        EXPECT_EQ(ending_of([&] { set_text_cursor(c.row, c.column, c.visibility, c.start_line, c.stop_line); }),
                  status_after("Illegal function call"));
        EXPECT_NE(host.stdout_text.find("Illegal function call"), std::string::npos) << host.stdout_text;
    }
}

// A text screen of 80 x 30 found at start keeps the cursor as the failing call left it, as ending
// the program does not select another mode there; the bounds are those of the mode-12 grid.
TEST_F(TextTest, FailingCursorCallLeavesTheCursorWhereItWas) {
    host.text.columns = 80;
    host.text.rows = 30;
    const CursorCase failing[] = {
        {31, 40, absent, absent, absent},
        {20, 81, absent, absent, absent},
        {20, 40, 2, absent, absent},
        {20, 40, absent, absent, 3},
    };
    for (const CursorCase& c : failing) {
        start();
        set_text_cursor(12, 34);
        EXPECT_EQ(ending_of([&] { set_text_cursor(c.row, c.column, c.visibility, c.start_line, c.stop_line); }),
                  status_after("Illegal function call"));
        EXPECT_EQ(cursor(), (Cursor{12, 34}));
    }
}

TEST_F(TextTest, CursorMovesWithinTheGridAndDrawsNothing) {
    struct Move {
        CursorCase args;
        Cursor after;
    };
    const Move moves[] = {
        {{30, 1, absent, absent, absent}, {30, 1}},
        {{1, 80, absent, absent, absent}, {1, 80}},
        {{30, 80, 0, absent, absent}, {30, 80}},
        {{absent, 7, 1, absent, absent}, {30, 7}},    // an absent row keeps its value
        {{12, absent, absent, 31, absent}, {12, 7}},  // an absent column keeps its value
        {{1, 1, absent, 0, 31}, {1, 1}},
    };
    for (const Move& move : moves) {
        const CursorCase& c = move.args;
        set_text_cursor(c.row, c.column, c.visibility, c.start_line, c.stop_line);
        EXPECT_EQ(cursor(), move.after);
    }
    EXPECT_TRUE(screens_match(screen(), *black_screen(), "cursor_moves"));
}

TEST_F(TextTest, TheCursorsVisibilityAndShapeAreAcceptedAndChangeNothing) {
    // Given the cursor at row 4, column 9 on the mode-12 screen
    set_text_cursor(4, 9);
    const std::uint64_t generation = m().framebuffer.generation();
    // When the visibility and shape are given, a start line alone among them
    set_text_cursor(absent, absent, 1, 3, 9);
    set_text_cursor(absent, absent, absent, 5);
    set_text_cursor(absent, absent, 0);
    // Then nothing failed, the cursor stands where it stood, and no cursor appeared
    EXPECT_EQ(cursor(), (Cursor{4, 9}));
    EXPECT_EQ(m().framebuffer.generation(), generation);
    EXPECT_TRUE(screens_match(screen(), *black_screen(), "cursor_shape"));
    EXPECT_TRUE(host.stdout_text.empty());
}

// --- temporaries handed to the print operations

TEST_F(TextTest, PrintOperationsReleaseTemporariesAndLeaveConstantsAlone) {
    print_text(char_string(244));
    print_line(char_string(245));
    EXPECT_EQ(m().strings.temporaries_in_use(), 0U);
    EXPECT_TRUE(cell_shows(screen(), 1, 1, 244));
    EXPECT_TRUE(cell_shows(screen(), 1, 2, 245));

    const std::string text = "x=2";
    const String s = constant(text);
    print_text(s);
    print_line(s);
    EXPECT_EQ(s.bytes(), "x=2");
    EXPECT_TRUE(cell_shows(screen(), 2, 1, 'x'));
    EXPECT_TRUE(cell_shows(screen(), 2, 4, 'x'));
}

// --- the error report on the mode-12 screen

TEST_F(TextTest, ErrorReportAppearsAtTheCursorWhenStandardOutputIsTheConsole) {
    host.stdout_console = true;
    host.stdin_console = true;
    start();
    platform::set_screen_mode({12});
    set_text_cursor(15, 1);
    host.type_at_look(platform::PcKey::from_character('q'), 2);  // the look after the buffer is emptied

    EXPECT_EQ(ending_of([] { char_string(256); }), status_after("Illegal function call"));

    // The report: a line end, the message and location, a line end, then the prompt after a
    // blank row. The failing call is the third service call, of the text family.
    const std::string report = "Illegal function call in module QUELFAR  at address 0003:0003";
    const std::string prompt = "Hit any key to return to system";
    for (std::size_t i = 0; i < report.size(); ++i) {
        EXPECT_TRUE(cell_shows(screen(), 16, static_cast<int>(i) + 1, static_cast<std::uint8_t>(report[i])));
    }
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        EXPECT_TRUE(cell_shows(screen(), 18, static_cast<int>(i) + 1, static_cast<std::uint8_t>(prompt[i])));
    }
    for (int column = 1; column <= 80; ++column) EXPECT_TRUE(cell_shows(screen(), 17, column, 0)) << column;
    EXPECT_EQ(host.stdout_text, "");
}

// --- the lesson's worked solution

// One stretch of text on the finished screen; a one-byte run of 179, 244 or 245 is one glyph.
struct TextRun {
    int row;
    int first_column;
    int last_column;
    std::string_view text;
};

// The finished screen, row by row.
// clang-format off
constexpr TextRun finished_text[] = {
    // row first last  text
    {1,   20,   34,   "Double Integral"},
    {3,   10,   12,   "y=1"},
    {5,   10,   12,   "x=2"},
    {6,   1,    1,    " "},
    {7,   1,    67,   "Find the mass of rectangle 0<=x<=2,0<=y<=1 with mass density m=xy^2"},
    {8,   1,    1,    "\xF4"},
    {8,   2,    2,    "1"},
    {8,   3,    3,    "\xF4"},
    {8,   4,    14,   "2          "},
    {8,   15,   15,   "\xF4"},
    {8,   16,   29,   "1             "},
    {8,   30,   30,   "\xB3"},
    {8,   31,   33,   "x=2"},
    {9,   1,    1,    "\xF5"},
    {9,   2,    2,    "0"},
    {9,   3,    3,    "\xF5"},
    {9,   4,    14,   "0 xy^2dxdy="},
    {9,   15,   15,   "\xF5"},
    {9,   16,   29,   "0 (x^2/2)y^2dy"},
    {9,   30,   30,   "\xB3"},
    {9,   31,   33,   "x=0"},
    {10,  1,    1,    " "},
    {10,  2,    2,    "\xF4"},
    {10,  3,    19,   "1                "},
    {10,  20,   20,   "\xB3"},
    {10,  21,   21,   "1"},
    {11,  1,    1,    "="},
    {11,  2,    2,    "\xF5"},
    {11,  3,    19,   "0 2y^2dy=(2y^3)/3"},
    {11,  20,   20,   "\xB3"},
    {11,  21,   26,   "0 =2/3"},
    {12,  1,    18,   "So the mass is 2/3"},
    {13,  1,    1,    " "},
    {14,  1,    25,   "PRESS ANY KEY TO CONTINUE"},
};
// clang-format on

// The region graph's pixels in colour 15, as rectangles of pixels, bounds inclusive.
struct PixelBlock {
    const char* part;
    int left, top, right, bottom;
};

// clang-format off
constexpr PixelBlock graph_pixels[] = {
    // part         left top right bottom
    {"top edge",    22,  42, 66,   42},
    {"right edge",  66,  42, 66,   62},
    {"x axis",      0,   62, 132,  62},
    {"y axis",      22,  0,  22,   83},
    {"fill",        23,  43, 65,   61},
};
// clang-format on

// Runs the lesson up to its key wait, where the headless host reports that no key will come.
void run_lesson_to_key_wait(host::HeadlessHost& on) {
    on.empty_looks_allowed = 3;
    EXPECT_THROW(lesson::start_program(on), host::HeadlessStall);
}

// No text cell holds a pixel of the graph, so printing leaves the graph whole.
TEST(FinishedScreenLayout, TextCellsAndTheGraphDoNotMeet) {
    for (const TextRun& run : finished_text) {
        ASSERT_EQ(run.last_column - run.first_column + 1, static_cast<int>(run.text.size())) << run.text;
    }
    for (const PixelBlock& block : graph_pixels) {
        for (const TextRun& run : finished_text) {
            const int cells_left = (run.first_column - 1) * cell_width_px;
            const int cells_right = run.last_column * cell_width_px - 1;
            const int cells_top = (run.row - 1) * cell_height_px;
            const int cells_bottom = run.row * cell_height_px - 1;
            EXPECT_TRUE(block.right < cells_left || block.left > cells_right || block.bottom < cells_top ||
                        block.top > cells_bottom)
                << block.part << " meets \"" << run.text << "\" on row " << run.row;
        }
    }
}

TEST_F(TextTest, FinishedScreenHoldsTheWorkedSolutionCellForCell) {
    run_lesson_to_key_wait(host);

    // Every cell of the table holds its glyph...
    for (const TextRun& run : finished_text) {
        for (std::size_t i = 0; i < run.text.size(); ++i) {
            EXPECT_TRUE(cell_shows(screen(), run.row, run.first_column + static_cast<int>(i),
                                   static_cast<std::uint8_t>(run.text[i])));
        }
    }
    // ...and the whole screen is that text and the whole graph on black. The graph goes in last,
    // so a text cell that had cleared a graph pixel would show as a difference.
    auto expected = black_screen();
    for (const TextRun& run : finished_text) {
        for (std::size_t i = 0; i < run.text.size(); ++i) {
            put_glyph(*expected, run.row, run.first_column + static_cast<int>(i),
                      static_cast<std::uint8_t>(run.text[i]));
        }
    }
    for (const PixelBlock& block : graph_pixels) {
        for (int y = block.top; y <= block.bottom; ++y) {
            for (int x = block.left; x <= block.right; ++x) expected->set_pixel(x, y, 15);
        }
    }
    EXPECT_TRUE(screens_match(screen(), *expected, "finished_screen"));
    EXPECT_EQ(cursor(), (Cursor{15, 1}));
    EXPECT_EQ(m().strings.temporaries_in_use(), 0U);
    EXPECT_EQ(host.stdout_text, "");
}

}  // namespace
}  // namespace quelfar::testing
