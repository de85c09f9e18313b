// fill_region: the region it paints, where it paints nothing, its colours and its work list.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/graph.hpp"
#include "platform/screen_mode.hpp"
#include "support/machine_test.hpp"

namespace {

using quelfar::platform::Framebuffer;
using quelfar::platform::PixelPoint;
using quelfar::platform::screen_height_px;
using quelfar::platform::screen_width_px;
using quelfar::platform::Viewport;
namespace platform = quelfar::platform;

class Fill : public quelfar::testing::MachineTest {
protected:
    // Given the mode-12 screen without a world window: points are pixel positions.
    void SetUp() override {
        MachineTest::SetUp();
        platform::set_screen_mode({12});
    }

    Framebuffer& fb() { return m().framebuffer; }

    void fill_from(int x, int y, std::int16_t paint, std::int16_t border) {
        platform::set_first_point(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        platform::fill_region(paint, border);
    }

    void rectangle(int left, int top, int right, int bottom, std::uint8_t colour) {
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) fb().set_pixel(x, y, colour);
        }
    }

    int count(std::uint8_t colour) {
        int n = 0;
        for (const std::uint8_t p : fb().pixels()) n += p == colour ? 1 : 0;
        return n;
    }

    void expect_error(const std::function<void()>& call, const std::string& message) {
        EXPECT_EQ(ending_of(call), status_after(message));
        EXPECT_NE(host.stdout_text.find(message), std::string::npos) << host.stdout_text;
    }
};

// The screen as a fill should leave it: every pixel reachable from `start` by steps left,
// right, up and down through pixels of `v` without the border colour takes the paint colour.
Framebuffer::Pixels reference_fill(const Framebuffer::Pixels& before, const Viewport& v, PixelPoint start,
                                   std::uint8_t paint, std::uint8_t border) {
    Framebuffer::Pixels after = before;
    auto at = [](int x, int y) { return static_cast<std::size_t>(y) * screen_width_px + x; };
    auto inside = [&](int x, int y) { return x >= v.left && x <= v.right && y >= v.top && y <= v.bottom; };
    if (!inside(start.x, start.y) || before[at(start.x, start.y)] == border) return after;
    std::vector<bool> seen(before.size(), false);
    std::deque<std::pair<int, int>> open{{start.x, start.y}};
    seen[at(start.x, start.y)] = true;
    while (!open.empty()) {
        const auto [x, y] = open.front();
        open.pop_front();
        after[at(x, y)] = paint;
        const std::pair<int, int> next[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next) {
            if (!inside(nx, ny) || seen[at(nx, ny)] || before[at(nx, ny)] == border) continue;
            seen[at(nx, ny)] = true;
            open.emplace_back(nx, ny);
        }
    }
    return after;
}

struct NoiseCase {
    unsigned seed;
    double border_share;  // how much of the screen has the border colour
    std::uint8_t paint, border;
    Viewport viewport;
};

TEST_F(Fill, PaintsExactlyThePixelsReachableFromTheStart) {
    // Given random screens of colours 0-3, border colour 2, and a work list with ample room
    constexpr Viewport full{0, 0, 639, 479};
    // clang-format off
    const NoiseCase cases[] = {
        // seed  border  paint border  viewport
        {1,      0.45,   2,    2,      full},             // many small regions
        {2,      0.30,   2,    2,      full},             // one big region with holes
        {3,      0.35,   2,    2,      {37, 21, 600, 401}},
        {4,      0.30,   1,    2,      full},             // paint differs, and is already present
        {5,      0.45,   3,    2,      {0, 0, 639, 0}},   // a one-row viewport
        {6,      0.10,   0,    2,      {300, 0, 300, 479}},
    };
    // clang-format on
    for (const NoiseCase& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        start();
        platform::set_screen_mode({12});
        m().strings.reset(1U << 22);
        // No service makes a viewport smaller than the screen (the mode sets the whole screen);
        // the fill is written for any viewport, and these cases hold it to that.
        m().drawing.viewport = c.viewport;
        std::mt19937 random{c.seed};
        std::bernoulli_distribution is_border{c.border_share};
        std::uniform_int_distribution<int> other{0, 2};
        for (std::uint8_t& p : fb().drawable_pixels()) {
            const int colour = other(random);
            p = is_border(random) ? c.border : static_cast<std::uint8_t>(colour == 2 ? 3 : colour);
        }
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::uniform_int_distribution<int> column{c.viewport.left, c.viewport.right};
            std::uniform_int_distribution<int> row{c.viewport.top, c.viewport.bottom};
            const PixelPoint at{static_cast<std::int16_t>(column(random)), static_cast<std::int16_t>(row(random))};
            const auto want = reference_fill(fb().pixels(), c.viewport, at, c.paint, c.border);
            // Without a world window a point is an offset from the viewport's origin.
            fill_from(at.x - c.viewport.left, at.y - c.viewport.top, c.paint, c.border);
            EXPECT_TRUE(fb().pixels() == want) << "from (" << at.x << ", " << at.y << ")";
            EXPECT_EQ(m().drawing.last_point, at);
        }
    }
}

TEST_F(Fill, AnEmptyScreenIsFilledToItsEdges) {
    fill_from(320, 240, 6, 6);
    EXPECT_EQ(count(6), screen_width_px * screen_height_px);
}

TEST_F(Fill, AreasThatTouchOnlyAtACornerAreNotConnected) {
    // Given two 10 x 10 squares of colour 0 that touch at one corner, inside colour 5
    rectangle(0, 0, 639, 479, 5);
    rectangle(100, 100, 109, 109, 0);
    rectangle(110, 110, 119, 119, 0);

    fill_from(105, 105, 5, 5);

    EXPECT_EQ(count(0), 100);
    EXPECT_EQ(fb().pixel(110, 110), 0);
    EXPECT_EQ(fb().pixel(109, 109), 5);
}

TEST_F(Fill, ARegionReachingTheRightEdgeIsPaintedUpToColumn639) {
    // Given a wall of the border colour down column 600
    rectangle(600, 0, 600, 479, 15);

    fill_from(620, 240, -1, -1);

    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 601; x < screen_width_px; ++x) ASSERT_EQ(fb().pixel(x, y), 15) << x << ", " << y;
        ASSERT_EQ(fb().pixel(599, y), 0);
    }
    EXPECT_EQ(count(15), 40 * screen_height_px);
}

TEST_F(Fill, AStartOutsideTheViewportOrOnTheBorderPaintsNothing) {
    rectangle(10, 10, 20, 20, 4);
    const std::uint64_t generation = fb().generation();
    const PixelPoint starts[] = {{15, 15}, {-1, 240}, {640, 0}, {0, -1}, {639, 480}};
    for (const PixelPoint s : starts) {
        EXPECT_EQ(ending_of([&] { fill_from(s.x, s.y, 1, 4); }), std::nullopt);
        EXPECT_EQ(m().drawing.last_point, s);
    }
    EXPECT_EQ(count(1), 0);
    EXPECT_EQ(count(4), 121);
    EXPECT_EQ(fb().generation(), generation);
    EXPECT_TRUE(host.stdout_text.empty());
}

TEST_F(Fill, AnEmptyFirstSlotStartsAtTheLastPoint) {
    rectangle(300, 0, 300, 479, 15);  // the centre (320, 240) lies right of the wall
    platform::fill_region(-1, -1);
    EXPECT_EQ(fb().pixel(301, 0), 15);
    EXPECT_EQ(fb().pixel(299, 0), 0);
    EXPECT_EQ(m().drawing.last_point, (PixelPoint{320, 240}));
}

struct FillColourCase {
    std::int16_t paint, border;
    std::uint8_t painted;  // the colour the region takes
    std::uint8_t wall;     // the colour of the wall around it, which must stop the fill
};

TEST_F(Fill, ColourArgumentsCountByTheirLowBitsUpTo15) {
    // clang-format off
    //                             paint   border  painted wall
    const FillColourCase cases[] = {
        {-1,     -1,     15,     15},  // the foreground colour, bounded by itself
        {3,      -1,     3,      3},   // the border is the paint colour
        {0x1FF,  -1,     15,     15},
        {0x104,  0x105,  4,      5},
        {-1,     20,     15,     15},
        {7,      -2,     7,      15},  // 0xFFFE: low 8 bits 254
    };
    // clang-format on
    for (const FillColourCase& c : cases) {
        start();
        platform::set_screen_mode({12});
        rectangle(100, 100, 110, 110, c.wall);
        rectangle(101, 101, 109, 109, 1);
        fill_from(105, 105, c.paint, c.border);
        EXPECT_EQ(fb().pixel(101, 101), c.painted) << "paint " << c.paint << " border " << c.border;
        EXPECT_EQ(fb().pixel(109, 109), c.painted);
        EXPECT_EQ(fb().pixel(100, 100), c.wall);
        EXPECT_EQ(fb().pixel(99, 99), 0) << "paint " << c.paint << " border " << c.border;
    }
}

TEST_F(Fill, APaintColourOtherThanTheBorderFillsThroughPixelsOfThatColour) {
    // Given a box of colour 4 crossed by a line of colour 2, the paint colour
    rectangle(50, 50, 70, 70, 4);
    rectangle(51, 51, 69, 69, 0);
    rectangle(51, 60, 69, 60, 2);

    fill_from(60, 55, 2, 4);

    EXPECT_EQ(count(2), 19 * 19);
    EXPECT_EQ(count(4), 21 * 21 - 19 * 19);
}

TEST_F(Fill, TooLittleRoomFailsBeforeTheStartIsLookedAt) {
    // Given room for one pending run (8 bytes each) where the fill needs two
    m().strings.reset(15);
    expect_error([&] { fill_from(-5, -5, -1, -1); }, "Out of memory");
    EXPECT_EQ(count(15), 0);
}

TEST_F(Fill, RoomForTwoPendingRunsFillsAnOpenScreen) {
    m().strings.reset(16);
    EXPECT_EQ(ending_of([&] { fill_from(10, 400, 3, 3); }), std::nullopt);
    EXPECT_EQ(count(3), screen_width_px * screen_height_px);
}

TEST_F(Fill, ARoomTakenByStringsIsNotAvailable) {
    // Given a string space of 17 bytes with a one-byte temporary in it: 16 free bytes remain
    m().strings.reset(17);
    const platform::String held = platform::char_string('A');
    EXPECT_EQ(ending_of([&] { fill_from(10, 10, 3, 3); }), std::nullopt);
    platform::release_string(held);
    EXPECT_EQ(count(3), screen_width_px * screen_height_px);
    // With one more byte taken, room for one run only.
    m().strings.reset(16);
    const platform::String taken = platform::char_string('B');
    expect_error([&] { fill_from(10, 10, 4, 4); }, "Out of memory");
    platform::release_string(taken);
}

// A comb: rows 0-9 open across the screen, then 159 walls of colour 15 down every fourth column
// from row 10, leaving 160 teeth, 3 pixels wide, that the fill must each keep pending.
void draw_comb(Framebuffer& fb) {
    for (int x = 3; x < screen_width_px; x += 4) {
        for (int y = 10; y < screen_height_px; ++y) fb.set_pixel(x, y, 15);
    }
}

TEST_F(Fill, RunningOutOfRoomDuringTheFillKeepsWhatWasPainted) {
    draw_comb(fb());
    m().strings.reset(64);  // room for 8 pending runs
    const std::uint64_t generation = fb().generation();

    expect_error([&] { fill_from(320, 0, -1, -1); }, "Out of memory");

    // The open rows were painted, the teeth mostly not, and the picture counts as changed.
    for (int x = 0; x < screen_width_px; ++x) EXPECT_EQ(fb().pixel(x, 5), 15);
    const int walls = 159 * 470;
    const int painted = count(15) - walls;
    EXPECT_GE(painted, 10 * screen_width_px);
    EXPECT_LT(painted, screen_width_px * screen_height_px - walls);
    EXPECT_GT(fb().generation(), generation);
}

TEST_F(Fill, TheDefaultRoomFillsTheComb) {
    draw_comb(fb());
    EXPECT_EQ(ending_of([&] { fill_from(320, 0, -1, -1); }), std::nullopt);
    EXPECT_EQ(count(0), 0);
}

TEST_F(Fill, NothingButPixelsChanges) {
    platform::set_world_window(0.0F, 0.0F, 639.0F, 479.0F, 1);
    const platform::WorldWindow window = m().drawing.world_window;
    const platform::TextState text = m().text;
    platform::set_first_point(5.0F, 5.0F);
    platform::fill_region(3, -1);
    EXPECT_EQ(count(3), screen_width_px * screen_height_px);
    EXPECT_EQ(m().drawing.world_window.sx, window.sx);
    EXPECT_TRUE(m().drawing.world_window.on);
    EXPECT_EQ(m().text.row, text.row);
    EXPECT_EQ(m().text.column, text.column);
    EXPECT_EQ(m().drawing.last_point, (PixelPoint{5, 5}));
}

class FillInTextMode : public quelfar::testing::MachineTest {};

TEST_F(FillInTextMode, Fails) {
    EXPECT_EQ(ending_of([] { platform::fill_region(-1, -1); }), status_after("Illegal function call"));
    EXPECT_NE(host.stdout_text.find("Illegal function call"), std::string::npos);
}

}  // namespace
