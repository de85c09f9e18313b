// The world window, the two point slots and point conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/graph.hpp"
#include "platform/graph_internal.hpp"
#include "platform/screen_mode.hpp"
#include "support/machine_test.hpp"

namespace {

using quelfar::platform::convert_point;
using quelfar::platform::PixelPoint;
using quelfar::platform::PointSlot;
using quelfar::platform::WorldWindow;
namespace platform = quelfar::platform;

class World : public quelfar::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        platform::set_screen_mode({12});
    }

    // The pixel that the single point (x, y) converts to.
    PixelPoint convert(float x, float y) {
        platform::set_first_point(x, y);
        return convert_point(m().drawing.first_point);
    }
    PixelPoint convert(std::int16_t x, std::int16_t y) {
        platform::set_first_point(x, y);
        return convert_point(m().drawing.first_point);
    }

    // Runs `call`, which must end the program with the report of `message`.
    void expect_error(const std::function<void()>& call, const std::string& message) {
        EXPECT_EQ(ending_of(call), status_after(message));
        EXPECT_NE(host.stdout_text.find(message), std::string::npos) << host.stdout_text;
    }
};

struct MappingCase {
    float x, y;
    PixelPoint pixel;
};

TEST_F(World, TheLessonWindowMapsItsPointsToTheGraphPixels) {
    // Given the lesson's window: x -1 to 28, y -20 to 3, y growing upward
    platform::set_world_window(-1.0F, 3.0F, 28.0F, -20.0F, 0);

    // clang-format off
    //                          world x  y      pixel
    const MappingCase cases[] = {
        {-1.0F,   3.0F,  {0, 0}},      // the window's top-left corner
        {28.0F, -20.0F,  {639, 479}},  // its bottom-right corner
        { 0.0F,   1.0F,  {22, 42}},
        { 2.0F,   1.0F,  {66, 42}},
        { 2.0F,   0.0F,  {66, 62}},
        {-1.0F,   0.0F,  {0, 62}},
        { 5.0F,   0.0F,  {132, 62}},
        { 0.0F,   5.0F,  {22, -42}},   // above the screen: converted all the same
        { 0.0F,  -1.0F,  {22, 83}},
        { 0.5F,   0.5F,  {33, 52}},
    };
    // clang-format on
    for (const MappingCase& c : cases) {
        EXPECT_EQ(convert(c.x, c.y), c.pixel) << "world (" << c.x << ", " << c.y << ")";
        EXPECT_EQ(m().drawing.last_point, c.pixel);
        EXPECT_EQ(m().drawing.first_point.form, PointSlot::Form::empty);
    }
    // Integer coordinates convert like the same singles.
    EXPECT_EQ(convert(std::int16_t{0}, std::int16_t{5}), (PixelPoint{22, -42}));
}

TEST_F(World, CornersInEitherOrderGiveTheSameWindow) {
    platform::set_world_window(-1.0F, 3.0F, 28.0F, -20.0F, 0);
    const WorldWindow reference = m().drawing.world_window;
    EXPECT_TRUE(reference.on);
    EXPECT_EQ(reference.xmin, -1.0);
    EXPECT_EQ(reference.xmax, 28.0);
    EXPECT_EQ(reference.ymin, -20.0);
    EXPECT_EQ(reference.ymax, 3.0);
    EXPECT_NEAR(reference.sx, 639.0 / 29.0, 1e-12);
    EXPECT_NEAR(reference.sy, 479.0 / 23.0, 1e-12);

    const float corners[][4] = {
        {28.0F, -20.0F, -1.0F, 3.0F}, {-1.0F, -20.0F, 28.0F, 3.0F}, {28.0F, 3.0F, -1.0F, -20.0F}};
    for (const auto& c : corners) {
        platform::set_world_window(c[0], c[1], c[2], c[3], 0);
        const WorldWindow& w = m().drawing.world_window;
        EXPECT_TRUE(w.on);
        EXPECT_EQ(w.xmin, reference.xmin);
        EXPECT_EQ(w.xmax, reference.xmax);
        EXPECT_EQ(w.ymin, reference.ymin);
        EXPECT_EQ(w.ymax, reference.ymax);
        EXPECT_EQ(w.sx, reference.sx);
        EXPECT_EQ(w.sy, reference.sy);
    }
}

struct TieCase {
    float x, y;
    std::int16_t y_downward;
    PixelPoint pixel;
};

TEST_F(World, RoundingIsToNearestWithTiesToEven) {
    // Given windows whose scale is exactly 1: 0 to 639 by 0 to 479 on the 640 x 480 viewport
    // clang-format off
    //                          world x  y   down   pixel
    const TieCase cases[] = {
        { 2.5F,  10.0F, 0, {2, 469}},
        { 3.5F,  10.0F, 0, {4, 469}},
        { 0.5F,   2.5F, 0, {0, 476}},  // row 479 - 2.5 = 476.5
        {-0.5F,   3.5F, 0, {0, 476}},  // row 475.5
        { 2.49F,  2.5F, 1, {2, 2}},    // y growing downward: row = y
        { 2.51F,  3.5F, 1, {3, 4}},
        {638.5F, 478.5F, 1, {638, 478}},
    };
    // clang-format on
    for (const TieCase& c : cases) {
        platform::set_world_window(0.0F, 0.0F, 639.0F, 479.0F, c.y_downward);
        EXPECT_EQ(m().drawing.world_window.sx, 1.0);
        EXPECT_EQ(convert(c.x, c.y), c.pixel) << "world (" << c.x << ", " << c.y << ") down " << c.y_downward;
    }
}

TEST_F(World, WithoutAWindowPointsAreOffsetsFromTheViewportOrigin) {
    // Given no world window and a viewport whose origin is (100, 50): no service makes one (the
    // mode sets the whole screen), but the conversion is written for any viewport
    m().drawing.viewport = {100, 50, 539, 429};

    EXPECT_EQ(convert(std::int16_t{5}, std::int16_t{-7}), (PixelPoint{105, 43}));
    // Singles are rounded the same way as through a window.
    EXPECT_EQ(convert(2.5F, 3.5F), (PixelPoint{102, 54}));
    EXPECT_EQ(convert(-2.5F, -0.5F), (PixelPoint{98, 50}));
    // Beyond the 16-bit range a position stays at the bound, on the far side of every edge.
    EXPECT_EQ(convert(std::int16_t{32767}, std::int16_t{-32768}), (PixelPoint{32767, -32718}));
    EXPECT_EQ(convert(1e9F, -1e9F), (PixelPoint{32767, -32768}));
}

TEST_F(World, AFarPointSaturatesThroughTheWindow) {
    platform::set_world_window(0.0F, 0.0F, 1.0F, 1.0F, 0);  // 639 by 479 pixels per unit
    EXPECT_EQ(convert(60.0F, -80.0F), (PixelPoint{32767, 32767}));
    EXPECT_EQ(convert(-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()),
              (PixelPoint{-32768, -32768}));
    EXPECT_EQ(convert(51.0F, 0.0F), (PixelPoint{32589, 479}));  // still inside the range
}

TEST_F(World, SettingAPointOnlyRecordsIt) {
    const std::uint64_t generation = m().framebuffer.generation();
    platform::set_first_point(3.25F, -1.5F);
    platform::set_second_point(7, 8);
    const platform::DrawingState& d = m().drawing;
    EXPECT_EQ(d.first_point.form, PointSlot::Form::singles);
    EXPECT_EQ(d.first_point.fx, 3.25F);
    EXPECT_EQ(d.first_point.fy, -1.5F);
    EXPECT_EQ(d.second_point.form, PointSlot::Form::integers);
    EXPECT_EQ(d.second_point.ix, 7);
    EXPECT_EQ(d.second_point.iy, 8);
    EXPECT_EQ(d.last_point, (PixelPoint{320, 240}));
    EXPECT_EQ(m().framebuffer.generation(), generation);
}

TEST_F(World, EqualCornersFailAndLeaveNoWindow) {
    platform::set_world_window(0.0F, 0.0F, 10.0F, 10.0F, 0);
    ASSERT_TRUE(m().drawing.world_window.on);
    expect_error([] { platform::set_world_window(4.0F, 0.0F, 4.0F, 10.0F, 0); }, "Illegal function call");
    EXPECT_FALSE(m().drawing.world_window.on);
}

TEST_F(World, EqualYCornersFail) {
    expect_error([] { platform::set_world_window(0.0F, 2.0F, 10.0F, 2.0F, 1); }, "Illegal function call");
    EXPECT_FALSE(m().drawing.world_window.on);
}

TEST_F(World, ACoordinateThatIsNotANumberFails) {
    expect_error([&] { convert(std::nanf(""), 0.0F); }, "Illegal function call");
}

class WorldInTextMode : public quelfar::testing::MachineTest {};

TEST_F(WorldInTextMode, TheWindowFails) {
    EXPECT_EQ(ending_of([] { platform::set_world_window(-1.0F, 3.0F, 28.0F, -20.0F, 0); }),
              status_after("Illegal function call"));
    EXPECT_NE(host.stdout_text.find("Illegal function call"), std::string::npos);
    EXPECT_FALSE(m().drawing.world_window.on);
}

TEST_F(WorldInTextMode, ConvertingAPointFails) {
    platform::set_first_point(std::int16_t{1}, std::int16_t{1});
    platform::set_second_point(2, 2);
    EXPECT_EQ(ending_of([] { platform::draw_line(-1, -1, 0); }), status_after("Illegal function call"));
    EXPECT_NE(host.stdout_text.find("Illegal function call"), std::string::npos);
}

}  // namespace
