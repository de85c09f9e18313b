// The lesson's constants: every argument that run_lesson passes, by section.
#pragma once

#include <cstdint>

#include "platform/strings.hpp"

namespace quelfar::lesson {

// --- the screen mode
inline constexpr std::int32_t screen_mode_640x480 = 12;

// --- the region graph
// The world window over the whole screen: x from -1 at the left edge to 28 at the right edge,
// y from -20 at the bottom to 3 at the top, growing upward.
// clang-format off
//                                     x                          y
inline constexpr float world_corner_1_x = -1.0F,  world_corner_1_y = 3.0F;
inline constexpr float world_corner_2_x = 28.0F,  world_corner_2_y = -20.0F;
// clang-format on
inline constexpr std::int16_t world_y_upward = 0;

// The rectangle 0 <= x <= 2, 0 <= y <= 1: its top and right edges, and the two axes that close
// it on the left and at the bottom. World coordinates, as integers.
struct LineEnds {
    std::int16_t start_x, start_y;
    std::int16_t end_x, end_y;
};
// clang-format off
//                                    start x  y   end x   y
inline constexpr LineEnds top_edge   {      0, 1,      2,  1};
inline constexpr LineEnds right_edge {      2, 1,      2,  0};
inline constexpr LineEnds x_axis     {     -1, 0,      5,  0};
inline constexpr LineEnds y_axis     {      0, 5,      0, -1};
// clang-format on

// Every line in the foreground colour, solid, straight.
// clang-format off
inline constexpr std::int16_t line_colour = -1;
inline constexpr std::int16_t line_style  = -1;
inline constexpr std::int16_t line_kind   = 0;

// The fill from inside the rectangle, as singles: the foreground colour, bounded by itself.
inline constexpr float fill_start_x = 0.5F, fill_start_y = 0.5F;
inline constexpr std::int16_t fill_paint_colour  = -1;  // the foreground colour
inline constexpr std::int16_t fill_border_colour = -1;  // the paint colour
// clang-format on

// --- the worked solution
// Where the title and the two labels stand: beside the graph, on text rows 1, 3 and 5.
// clang-format off
//                                      row                           column
inline constexpr std::int32_t title_row   = 1, title_column   = 20;
inline constexpr std::int32_t y_label_row = 3, y_label_column = 10;
inline constexpr std::int32_t x_label_row = 5, x_label_column = 10;

// The code page 437 characters of the formulas: the top and bottom halves of an integral sign,
// printed one directly above the other, and the bar of an evaluation between two limits.
inline constexpr std::int32_t integral_top_code    = 244;
inline constexpr std::int32_t integral_bottom_code = 245;
inline constexpr std::int32_t vertical_bar_code    = 179;
// clang-format on

// The texts, exact to the blank: the blanks line up the two rows of each formula column by
// column. An upper limit follows a top half, a lower limit a bottom half.
using platform::String;
// clang-format off
inline constexpr String title_text        = String::constant("Double Integral");
inline constexpr String y_label_text      = String::constant("y=1");
inline constexpr String x_two_text        = String::constant("x=2");  // label; upper limit of the bar
inline constexpr String blank_text        = String::constant(" ");
inline constexpr String problem_text      =
    String::constant("Find the mass of rectangle 0<=x<=2,0<=y<=1 with mass density m=xy^2");
inline constexpr String one_text          = String::constant("1");    // outer upper limit; upper limit of the bar
inline constexpr String inner_upper_text  = String::constant("2          ");
inline constexpr String second_upper_text = String::constant("1             ");
inline constexpr String zero_text         = String::constant("0");
inline constexpr String inner_lower_text  = String::constant("0 xy^2dxdy=");
inline constexpr String second_lower_text = String::constant("0 (x^2/2)y^2dy");
inline constexpr String x_zero_text       = String::constant("x=0");
inline constexpr String last_upper_text   = String::constant("1                ");
inline constexpr String equals_text       = String::constant("=");
inline constexpr String last_lower_text   = String::constant("0 2y^2dy=(2y^3)/3");
inline constexpr String value_text        = String::constant("0 =2/3");
inline constexpr String result_text       = String::constant("So the mass is 2/3");
inline constexpr String prompt_text       = String::constant("PRESS ANY KEY TO CONTINUE");

//            constant                    length
static_assert(title_text.length()        == 15);
static_assert(y_label_text.length()      == 3);
static_assert(x_two_text.length()        == 3);
static_assert(blank_text.length()        == 1);
static_assert(problem_text.length()      == 67);
static_assert(one_text.length()          == 1);
static_assert(inner_upper_text.length()  == 11);
static_assert(second_upper_text.length() == 14);
static_assert(zero_text.length()         == 1);
static_assert(inner_lower_text.length()  == 11);
static_assert(second_lower_text.length() == 14);
static_assert(x_zero_text.length()       == 3);
static_assert(last_upper_text.length()   == 17);
static_assert(equals_text.length()       == 1);
static_assert(last_lower_text.length()   == 17);
static_assert(value_text.length()        == 6);
static_assert(result_text.length()       == 18);
static_assert(prompt_text.length()       == 25);
// clang-format on

}  // namespace quelfar::lesson
