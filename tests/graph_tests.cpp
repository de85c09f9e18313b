// The lesson's region graph: the picture that its world window, four lines and fill leave.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "lesson/lesson.hpp"
#include "lesson/lesson_constants.hpp"
#include "platform/graph.hpp"
#include "platform/keys.hpp"
#include "platform/screen_mode.hpp"
#include "support/machine_test.hpp"

namespace {

using quelfar::platform::Framebuffer;
using quelfar::platform::PixelPoint;
using quelfar::platform::screen_height_px;
using quelfar::platform::screen_width_px;
namespace lesson = quelfar::lesson;
namespace platform = quelfar::platform;

struct PixelBlock {
    int left, top, right, bottom;  // inclusive
    int pixels;                    // how many the graph's table says it covers
};

// The graph as its table gives it: every pixel listed here is colour 15, every other one 0.
// clang-format off
//                                    left top right bottom  pixels
constexpr PixelBlock top_edge_px     {  22,  42,  66,  42,     45};
constexpr PixelBlock right_edge_px   {  66,  42,  66,  62,     21};
constexpr PixelBlock x_axis_px       {   0,  62, 132,  62,    133};
constexpr PixelBlock y_axis_px       {  22,   0,  22,  83,     84};
constexpr PixelBlock fill_px         {  23,  43,  65,  61,    817};
// clang-format on
constexpr PixelBlock graph_blocks[] = {top_edge_px, right_edge_px, x_axis_px, y_axis_px, fill_px};
constexpr int graph_pixel_count = 1096;
constexpr PixelPoint fill_start_px{33, 52};

std::vector<bool> expected_graph() {
    std::vector<bool> lit(static_cast<std::size_t>(screen_width_px) * screen_height_px, false);
    for (const PixelBlock& b : graph_blocks) {
        EXPECT_EQ((b.right - b.left + 1) * (b.bottom - b.top + 1), b.pixels);
        for (int y = b.top; y <= b.bottom; ++y) {
            for (int x = b.left; x <= b.right; ++x) lit[static_cast<std::size_t>(y) * screen_width_px + x] = true;
        }
    }
    return lit;
}

// The pixels of `fb` that differ from the graph, inside the given columns and rows.
int differences(const Framebuffer& fb, const std::vector<bool>& lit, int right, int bottom,
                bool (*skip)(int, int) = nullptr) {
    int wrong = 0;
    for (int y = 0; y <= bottom; ++y) {
        for (int x = 0; x <= right; ++x) {
            if (skip != nullptr && skip(x, y)) continue;
            const int want = lit[static_cast<std::size_t>(y) * screen_width_px + x] ? 15 : 0;
            if (fb.pixel(x, y) != want) {
                if (++wrong <= 10) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{fb.pixel(x, y)};
            }
        }
    }
    return wrong;
}

class RegionGraph : public quelfar::testing::MachineTest {};

TEST_F(RegionGraph, TheSectionLeavesExactlyTheTablePixels) {
    // Given the lesson's mode-12 screen, cleared to black
    platform::set_screen_mode({lesson::screen_mode_640x480});
    const std::vector<bool> lit = expected_graph();
    std::size_t lit_count = 0;
    for (bool b : lit) lit_count += b ? 1 : 0;
    ASSERT_EQ(lit_count, static_cast<std::size_t>(graph_pixel_count));

    // When the section's calls are made with the lesson's constants
    platform::set_world_window(lesson::world_corner_1_x, lesson::world_corner_1_y, lesson::world_corner_2_x,
                               lesson::world_corner_2_y, lesson::world_y_upward);
    for (const lesson::LineEnds& line : {lesson::top_edge, lesson::right_edge, lesson::x_axis, lesson::y_axis}) {
        platform::set_first_point(line.start_x, line.start_y);
        platform::set_second_point(line.end_x, line.end_y);
        platform::draw_line(lesson::line_colour, lesson::line_style, lesson::line_kind);
    }
    platform::set_first_point(lesson::fill_start_x, lesson::fill_start_y);
    platform::fill_region(lesson::fill_paint_colour, lesson::fill_border_colour);

    // Then the whole screen is the graph of the table, and the last point is the fill's start
    EXPECT_EQ(differences(m().framebuffer, lit, screen_width_px - 1, screen_height_px - 1), 0);
    EXPECT_EQ(m().drawing.last_point, fill_start_px);
    EXPECT_TRUE(host.stdout_text.empty()) << host.stdout_text;
}

// The cells of the two labels right of the rectangle ("y=1" on text row 3, "x=2" on row 5,
// columns 10-12), the only text inside the graph's corner of the screen.
bool in_label_cell(int x, int y) { return x >= 72 && x <= 95 && ((y >= 32 && y <= 47) || (y >= 64 && y <= 79)); }

TEST_F(RegionGraph, TheLessonKeepsTheGraphWhole) {
    // Given the lesson on the headless display, with one key to end its wait
    host.type(platform::PcKey::from_character('x'));

    // When the whole lesson runs
    const auto status = ending_of([&] { lesson::start_program(host); });

    // Then it ended without a report, and the graph's corner of the screen (left of the title,
    // above the text below it) holds the graph and nothing else but the two labels
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(host.stdout_text.empty()) << host.stdout_text;
    const std::vector<bool> lit = expected_graph();
    EXPECT_EQ(differences(m().framebuffer, lit, 150, 95, in_label_cell), 0);
    EXPECT_EQ(m().drawing.last_point, fill_start_px);
}

}  // namespace
