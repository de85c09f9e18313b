// draw_line: the line rule, clipping, the style, the colours and the rectangle kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/graph.hpp"
#include "platform/graph_internal.hpp"
#include "platform/screen_mode.hpp"
#include "support/machine_test.hpp"

namespace {

using quelfar::platform::PixelPoint;
using quelfar::platform::screen_height_px;
using quelfar::platform::screen_width_px;
namespace platform = quelfar::platform;

using Pixels = std::set<std::pair<int, int>>;

// Lines and rectangles are drawn into the machine's framebuffer, and the pixels found there are
// compared with sets written out by hand or built from row and column runs. The fixture's line()
// fills both point slots and calls draw_line; lit() then reads back the pixels that differ from
// the background. Besides the pixels, the tests follow the state that draw_line leaves in the
// machine: the last point, the line style and the framebuffer's generation. Errors end the
// program, so tests that provoke several of them start the machine again for each case.
struct LineCase {
    const char* what;
    int x1, y1, x2, y2;
    Pixels pixels;
};

class Lines : public quelfar::testing::MachineTest {
protected:
    // Given the mode-12 screen without a world window: points are pixel positions.
    void SetUp() override {
        // The base class's set-up must run first, since this override replaces it and the mode
        // needs a started machine.
        MachineTest::SetUp();
        platform::set_screen_mode({12});
    }

    // The defaults draw a solid line in the foreground colour: -1 selects the foreground, and as a
    // style it has all 16 bits set. Kind 0 is a line, 1 a rectangle's outline and 2 a filled box.
    void line(int x1, int y1, int x2, int y2, std::int16_t colour = -1, std::int16_t style = -1,
              std::int16_t kind = 0) {
        platform::set_first_point(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1));
        platform::set_second_point(static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2));
        platform::draw_line(colour, style, kind);
    }

    // Every pixel of the screen that is not colour `background`.
    Pixels lit(std::uint8_t background = 0) const {
        Pixels out;
        const auto& fb = platform::machine().framebuffer;
        for (int y = 0; y < screen_height_px; ++y) {
            for (int x = 0; x < screen_width_px; ++x) {
                if (fb.pixel(x, y) != background) out.emplace(x, y);
            }
        }
        return out;
    }

    // Each line, drawn on a cleared screen, lights exactly its pixels, and the last point is its
    // end as converted (not as clipped).
    template <std::size_t N>
    void expect_lines(const LineCase (&cases)[N]) {
        for (const LineCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Without the clear, the pixels of the case before would still be lit and the exact
            // comparison would fail.
            m().framebuffer.clear(0);
            line(c.x1, c.y1, c.x2, c.y2);
            EXPECT_EQ(lit(), c.pixels);
            EXPECT_EQ(m().drawing.last_point,
                      (PixelPoint{static_cast<std::int16_t>(c.x2), static_cast<std::int16_t>(c.y2)}));
        }
    }

    // Both the exit status and the printed message are checked. The host's output accumulates, so
    // a caller that loops must empty it or replace the host, or an earlier message would satisfy
    // the search.
    void expect_error(const std::function<void()>& call, const std::string& message) {
        EXPECT_EQ(ending_of(call), status_after(message));
        EXPECT_NE(host.stdout_text.find(message), std::string::npos) << host.stdout_text;
    }
};

// Both ends are included; the run is empty if x_left is greater than x_right.
Pixels row_run(int y, int x_left, int x_right) {
    Pixels out;
    for (int x = x_left; x <= x_right; ++x) out.emplace(x, y);
    return out;
}

Pixels column_run(int x, int y_top, int y_bottom) {
    Pixels out;
    for (int y = y_top; y <= y_bottom; ++y) out.emplace(x, y);
    return out;
}

// Along the longer axis, counted from its smaller coordinate, the line steps sideways once it is
// at least a quarter pixel off. From (0, 0) to (8, 1) the offset is 0.125 at column 1, which stays
// in row 0, and 0.25 at column 2, which moves to row 1. From (2, 4) down to (3, 10) it is about
// 0.17 at row 5 and 0.33 at row 6, where the column changes.
TEST_F(Lines, LinesCoverTheirPixelsWithAQuarterPixelThreshold) {
    const LineCase cases[] = {
        {"one step after a quarter pixel", 0, 0, 4, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"the same line from its other end", 4, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"a longer shallow line", 0, 0, 8, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}},
        {"rising to the right", 0, 3, 4, 2, {{0, 3}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {"steep", 0, 0, 1, 4, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"steep, stepping past a quarter", 3, 10, 2, 4, {{2, 4}, {2, 5}, {3, 6}, {3, 7}, {3, 8}, {3, 9}, {3, 10}}},
        {"diagonal", 5, 5, 8, 2, {{5, 5}, {6, 4}, {7, 3}, {8, 2}}},
        {"one pixel", 7, 9, 7, 9, {{7, 9}}},
        {"a row, right to left", 9, 2, 3, 2, row_run(2, 3, 9)},
        {"a column, bottom to top", 4, 12, 4, 6, column_run(4, 6, 12)},
    };
    expect_lines(cases);
}

TEST_F(Lines, EveryLineJoinsItsEndsTheSameWayInBothDirections) {
    // For all lines with ends in a 13 x 13 square: both ends drawn, one pixel per step of the
    // longer axis, each pixel touching the last, and the same pixels when drawn backwards.
    constexpr int side = 13;
    // Only the square is cleared and read, because there are 15379 pairs of ends and each is drawn
    // twice. The pixels come out row by row whatever the drawing order, so the two directions can
    // be compared as vectors.
    auto pixels_of = [&](int x1, int y1, int x2, int y2) {
        auto& fb = m().framebuffer;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) fb.set_pixel(x, y, 0);
        }
        line(x1, y1, x2, y2);
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (fb.pixel(x, y) != 0) out.emplace_back(x, y);
            }
        }
        return out;
    };
    int bad = 0;
    for (int x1 = 0; x1 < side; ++x1) {
        for (int y1 = 0; y1 < side; ++y1) {
            // Starting at x1 skips the mirrored pairs, which the backward drawing covers.
            for (int x2 = x1; x2 < side; ++x2) {
                for (int y2 = 0; y2 < side; ++y2) {
                    const auto forward = pixels_of(x1, y1, x2, y2);
                    const auto backward = pixels_of(x2, y2, x1, y1);
                    const int longer = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
                    // The pixel count follows the longer axis: (0, 0) to (4, 1) has a longer side
                    // of 4 and so 5 pixels.
                    bool ok = forward == backward && static_cast<int>(forward.size()) == longer + 1;
                    ok = ok && std::count(forward.begin(), forward.end(), std::make_pair(x1, y1)) == 1;
                    ok = ok && std::count(forward.begin(), forward.end(), std::make_pair(x2, y2)) == 1;
                    // Along the longer axis there is one pixel per step, each a king's move
                    // from the one before.
                    auto along = forward;
                    // For a steep line the coordinates are swapped, so that first runs along the
                    // longer axis. The sort below is then needed, since reading by rows does not
                    // give that order.
                    if (std::abs(y2 - y1) > std::abs(x2 - x1)) {
                        for (auto& p : along) std::swap(p.first, p.second);
                    }
                    std::sort(along.begin(), along.end());
                    for (std::size_t i = 1; ok && i < along.size(); ++i) {
                        ok = along[i].first - along[i - 1].first == 1 &&
                             std::abs(along[i].second - along[i - 1].second) <= 1;
                    }
                    // Only a bad line raises the counter, and the first five are reported one by
                    // one; the total is checked at the end, so a broken rule does not flood the
                    // output.
                    if (!ok && ++bad <= 5) {
                        ADD_FAILURE() << "line (" << x1 << ", " << y1 << ")-(" << x2 << ", " << y2 << ")";
                    }
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

// An end outside the screen is moved to the edge and rounded to a whole pixel, and the line is
// drawn from there. For (-5, 0) to (5, 1) the height at column 0 is 0.5, which rounds to 1, so the
// whole visible part lies in row 1; going up from (-5, 10) to (5, 9), the offset of -0.5 rounds to
// -1 and gives row 9.
TEST_F(Lines, ClippingKeepsThePartInsideTheViewport) {
    // clang-format off
    const LineCase cases[] = {
        {"from left of the screen and above it, to one pixel", -1, 0, 3, -1, {{0, 0}}},
        {"the lesson's y axis, clipped at the top", 22, -42, 22, 83, column_run(22, 0, 83)},
        {"across the left edge", -10, 0, 10, 20, {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15},
                                                  {6, 16}, {7, 17}, {8, 18}, {9, 19}, {10, 20}}},
        {"a half rounded away from zero, downward", -5, 0, 5, 1, row_run(1, 0, 5)},
        {"a half rounded away from zero, upward", -5, 10, 5, 9, row_run(9, 0, 5)},
        {"up to the rightmost column", 630, 100, 700, 100, row_run(100, 630, 639)},
        {"down to the bottom row", 600, 470, 600, 900, column_run(600, 470, 479)},
        {"across the whole screen", -100, 240, 800, 240, row_run(240, 0, 639)},
    };
    // clang-format on
    expect_lines(cases);
}

// With both ends beyond the same edge the line is rejected before any difference is taken. That is
// why the last case, 65535 columns wide, raises no overflow.
TEST_F(Lines, ALineBeyondOneEdgeDrawsNothingButMovesTheLastPoint) {
    const int lines[][4] = {
        {-5, 10, -1, 300}, {700, 0, 640, 479}, {0, -1, 639, -90}, {10, 480, 500, 32000}, {-32768, -5, 32767, -5}};
    for (const auto& l : lines) {
        const std::uint64_t generation = m().framebuffer.generation();
        line(l[0], l[1], l[2], l[3]);
        EXPECT_TRUE(lit().empty());
        // An unchanged generation shows that the framebuffer was not touched at all, which an
        // empty picture alone could not tell.
        EXPECT_EQ(m().framebuffer.generation(), generation);
        EXPECT_EQ(m().drawing.last_point,
                  (PixelPoint{static_cast<std::int16_t>(l[2]), static_cast<std::int16_t>(l[3])}));
    }
}

TEST_F(Lines, AnEmptyFirstSlotStartsAtTheLastPoint) {
    // Given the last point where the mode left it, the centre (320, 240)
    platform::set_second_point(325, 240);
    // Only the second slot was filled, so the line starts at the last point, and its own end
    // becomes the start of the next one: right to (325, 240), then down to (325, 243).
    platform::draw_line(-1, -1, 0);
    platform::set_second_point(325, 243);
    platform::draw_line(-1, -1, 0);
    Pixels want = row_run(240, 320, 325);
    want.merge(column_run(325, 240, 243));
    EXPECT_EQ(lit(), want);
}

// The limit applies to the distance between the given ends, not to the visible part: from -8000 to
// 191 is 8191 and draws, from -8001 it is 8192 and fails. It can only matter when an end has to be
// moved, since ends on the screen are at most 639 apart.
TEST_F(Lines, AClippedLineWhoseEndsLie8192OrMoreApartOverflowsBeforeAnyPixel) {
    struct SpanCase {
        const char* what;
        std::int16_t x1, y1, x2, y2;
        bool overflows;
    };
    // clang-format off
    const SpanCase cases[] = {
        {"8191 columns, clipped at the left",    -8000, 5,     191,  5,   false},
        {"8192 columns, clipped at the left",    -8001, 5,     191,  5,   true},
        {"8191 rows, clipped at the top",        5,     -8000, 5,    191, false},
        {"8192 rows, clipped at the top",        5,     -8001, 5,    191, true},
        {"8192 rows, clipped at the bottom",     7,     8191,  9,    -1,  true},
        {"a long diagonal through the screen",   -20000, 0,    12000, 479, true},
    };
    // clang-format on
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An overflow ends the program, so each case gets a new host and a started machine; the
        // new host also has no message from the case before.
        host = quelfar::host::HeadlessHost{};
        start();
        platform::set_screen_mode({12});
        if (c.overflows) {
            expect_error([&] { line(c.x1, c.y1, c.x2, c.y2); }, "Overflow");
            EXPECT_TRUE(lit().empty());
        } else {
            line(c.x1, c.y1, c.x2, c.y2);
            EXPECT_TRUE(host.stdout_text.empty()) << host.stdout_text;
            EXPECT_FALSE(lit().empty());
        }
    }
}

// The distance is far above 8191 and still gives no error, so the test for a common edge must come
// before the test of the distance.
TEST_F(Lines, ALongLineWhollyBeyondOneEdgeIsRejectedWithoutOverflow) {
    // Given ends 32000 columns apart, both above the screen: nothing to move, nothing to draw
    line(-16000, -5, 16000, -9);
    EXPECT_TRUE(host.stdout_text.empty()) << host.stdout_text;
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(m().drawing.last_point, (PixelPoint{16000, -9}));
}

TEST_F(Lines, ClippingAcrossMoreThanThe16BitRangeOverflows) {
    // 10 - (-32768) columns do not fit a 16-bit difference.
    expect_error([&] { line(-32768, 5, 10, 5); }, "Overflow");
}

// The row difference of -32768 still fits in 16 bits, but divided by -1 it becomes 32768, one more
// than the largest value.
TEST_F(Lines, AQuotientBeyondThe16BitRangeOverflows) {
    // Moving (640, 32767) onto column 639 towards (639, -1): -32768 rows over -1 column.
    expect_error([&] { line(640, 32767, 639, -1); }, "Overflow");
}

// The bits are used from the highest down and start again after 16 pixels, so 0x8000 lights
// columns 0, 16 and 32 of a 40-pixel row. The pattern starts at the smaller coordinate, not at the
// first point: the column drawn from row 12 up to 2 has its four pixels at rows 2 to 5.
TEST_F(Lines, TheStyleGovernsPixelsFromBit15AndRepeats) {
    // Given a screen of colour 3, so that a 0 bit visibly leaves its pixel alone
    m().framebuffer.clear(3);
    line(0, 0, 19, 0, -1, static_cast<std::int16_t>(0xAAAA));
    line(0, 1, 39, 1, -1, static_cast<std::int16_t>(0x8000));
    line(0, 12, 0, 2, -1, static_cast<std::int16_t>(0xF000));   // a column, from the top
    line(9, 25, 5, 21, -1, static_cast<std::int16_t>(0xC000));  // from the smaller column
    // A style given to draw_line holds for that call only; the solid one is back in place
    // afterwards.
    EXPECT_EQ(m().drawing.line_style, platform::solid_line_style);

    Pixels want;
    for (int x = 0; x < 20; x += 2) want.emplace(x, 0);
    want.merge(Pixels{{0, 1}, {16, 1}, {32, 1}});
    want.merge(column_run(0, 2, 5));
    want.merge(Pixels{{5, 21}, {6, 22}});
    EXPECT_EQ(lit(3), want);

    // Then the style is solid again for the next line given -1.
    line(0, 30, 31, 30);
    want.merge(row_run(30, 0, 31));
    EXPECT_EQ(lit(3), want);
}

struct ColourCase {
    std::int16_t argument;
    std::uint8_t drawn;
};

TEST_F(Lines, TheColourArgumentCountsByItsLowBitsUpTo15) {
    // Given the mode-12 screen, whose foreground colour (what -1 selects) is 15
    // clang-format off
    //                         argument  drawn
    const ColourCase cases[] = {
        {-1,      15},  // the foreground colour
        {0,       0},
        {7,       7},
        {15,      15},
        {16,      15},
        {255,     15},
        {256,     0},   // low 8 bits 0
        {0x107,   7},
        {0x110,   15},
        {-2,      15},  // 0xFFFE: low 8 bits 254
        {-256,    0},   // 0xFF00
    };
    // clang-format on
    m().framebuffer.clear(1);
    int row = 0;
    for (const ColourCase& c : cases) {
        line(0, row, 3, row, c.argument);
        EXPECT_EQ(m().framebuffer.pixel(3, row), c.drawn) << "colour " << c.argument;
        ++row;
    }
}

// The foreground colour of mode 12 is 15, as is every index above 15: the rule itself tells -1
// from "above 15" with another default.
TEST(ColourRule, MinusOneSelectsTheDefaultAndOtherValuesTheirLowBitsUpTo15) {
    // clang-format off
    //                         argument  resolved
    const ColourCase cases[] = {
        {-1,      9},
        {0,       0},
        {9,       9},
        {16,      15},
        {0x109,   9},
        {-2,      15},
    };
    // clang-format on
    for (const ColourCase& c : cases) {
        EXPECT_EQ(platform::resolve_colour(c.argument, 9), c.drawn) << "colour " << c.argument;
    }
}

// The corners may be given in any order. The columns of the expected outline leave out rows 2 and
// 5, because the two edge rows already contain the corners.
TEST_F(Lines, RectanglesTakeThePointsAsOppositeCorners) {
    line(6, 5, 2, 2, -1, -1, 1);
    Pixels outline = row_run(2, 2, 6);
    outline.merge(row_run(5, 2, 6));
    outline.merge(column_run(2, 3, 4));
    outline.merge(column_run(6, 3, 4));
    EXPECT_EQ(lit(), outline);

    m().framebuffer.clear(0);
    line(20, 30, 23, 28, 4, -1, 2);
    Pixels box;
    for (int y = 28; y <= 30; ++y) box.merge(row_run(y, 20, 23));
    EXPECT_EQ(lit(), box);
    EXPECT_EQ(m().framebuffer.pixel(20, 28), 4);
    // The last point is the second corner as it was given, not the lower right corner of the
    // sorted box.
    EXPECT_EQ(m().drawing.last_point, (PixelPoint{23, 28}));
}

// Edges beyond the screen are dropped and not moved to its border: the right edge at 700 and the
// bottom one at 500 leave no pixels, so only the top row and left column remain.
TEST_F(Lines, RectanglesAreClippedToTheViewport) {
    line(630, 470, 700, 500, -1, -1, 1);
    Pixels outline = row_run(470, 630, 639);
    outline.merge(column_run(630, 471, 479));
    EXPECT_EQ(lit(), outline);

    m().framebuffer.clear(0);
    line(-50, -50, 2, 1, -1, -1, 2);
    Pixels box = row_run(0, 0, 2);
    box.merge(row_run(1, 0, 2));
    EXPECT_EQ(lit(), box);
}

// The pattern is not restarted at each edge; if it were, the bottom row would repeat the top row's
// 10100. The four edges use 14 of the 16 bits.
TEST_F(Lines, ADashedOutlineRunsOnAlongItsEdges) {
    // Top row (5 pixels), bottom row (5), then the columns between them (2 each), from bit 15.
    line(0, 0, 4, 3, -1, static_cast<std::int16_t>(0xA5F0), 1);
    // 0xA5F0 = 1010 0101 1111 0000: top 10100, bottom 10111, left 11, right 00.
    const Pixels want{{0, 0}, {2, 0}, {0, 3}, {2, 3}, {3, 3}, {4, 3}, {0, 1}, {0, 2}};
    EXPECT_EQ(lit(), want);
}

TEST_F(Lines, AnotherKindFails) {
    for (const std::int16_t kind : {std::int16_t{3}, std::int16_t{-1}}) {
        start();
        platform::set_screen_mode({12});
        // The message of the kind tried before is removed, so that the search can only find the
        // one printed by this call.
        host.stdout_text.clear();
        expect_error([&] { line(0, 0, 5, 5, -1, -1, kind); }, "Illegal function call");
        EXPECT_TRUE(lit().empty());
    }
}

// An empty second slot is an error, whereas an empty first slot falls back on the last point.
TEST_F(Lines, ALineWithoutAnEndFails) {
    platform::set_first_point(std::int16_t{1}, std::int16_t{1});
    expect_error([] { platform::draw_line(-1, -1, 0); }, "Illegal function call");
    EXPECT_TRUE(lit().empty());
}

// The generation rises by one per drawing call, not per pixel: the first line sets 101 pixels and
// counts once. A call that sets no pixel does not count.
TEST_F(Lines, EachDrawingLineCountsAsOneChange) {
    const std::uint64_t generation = m().framebuffer.generation();
    line(0, 0, 100, 37);
    EXPECT_EQ(m().framebuffer.generation(), generation + 1);
    line(0, 0, 3, 3, -1, 0);  // a style without a bit set leaves every pixel alone
    EXPECT_EQ(m().framebuffer.generation(), generation + 1);
}

}  // namespace
