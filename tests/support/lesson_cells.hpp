// The lesson's finished screen in the 80 x 30 cells of a terminal, as the terminal host draws
// it: the text of the lesson with the region graph in rows 1 to 6 (the graph's cells as the
// renderer draws them), row by row as UTF-8 text, blanks at the end of each row left out.
#pragma once

#include <array>
#include <string>

namespace quelfar::testing {

inline constexpr int lesson_cell_columns = 80;
inline constexpr int lesson_cell_rows = 30;

inline const std::array<std::string, lesson_cell_rows> lesson_cells{{
    "  │                Double Integral",
    "  │",
    "  ├▄▄▄▄▄┐y=1",
    "──┼█████┴────────",
    "  │      x=2",
    "  │",
    "Find the mass of rectangle 0<=x<=2,0<=y<=1 with mass density m=xy^2",
    "⌠1⌠2          ⌠1             │x=2",
    "⌡0⌡0 xy^2dxdy=⌡0 (x^2/2)y^2dy│x=0",
    " ⌠1                │1",
    "=⌡0 2y^2dy=(2y^3)/3│0 =2/3",
    "So the mass is 2/3",
    "",
    "PRESS ANY KEY TO CONTINUE",
}};

}  // namespace quelfar::testing
