// The graph services: the world window, the two points of a figure, lines and the fill.
#pragma once

#include <cstdint>

namespace quelfar::platform {

// Lays a world-coordinate window over the viewport from two opposite corners, given in either
// order; y grows downward when `y_downward` is not 0. Error 5 in a text mode or when the corners
// share an x or a y (no window is in force afterwards).
void set_world_window(float x1, float y1, float x2, float y2, std::int16_t y_downward);

// Record the first or second point of the next figure; nothing is converted until the drawing
// operation runs.
void set_first_point(std::int16_t x, std::int16_t y);
void set_first_point(float x, float y);
void set_second_point(std::int16_t x, std::int16_t y);

// Draws from the first point to the second: kind 0 a straight line, 1 a rectangle outline, 2 a
// filled rectangle. Colour -1 is the foreground colour, style -1 a solid line. Error 5 for
// another kind or in a text mode, error 6 when clipping overflows.
void draw_line(std::int16_t colour, std::int16_t style, std::int16_t kind);

// Fills the region around the first point, bounded by the border colour (-1: the paint colour)
// and the viewport, with the paint colour (-1: the foreground colour). Error 5 in a text mode,
// error 7 when the work list has too little room.
void fill_region(std::int16_t paint_colour, std::int16_t border_colour);

}  // namespace quelfar::platform
