// Lines and rectangles: draw_line.
//
// A straight line is clipped to the viewport with the Cohen-Sutherland method in 16-bit integer
// arithmetic, then drawn with a line rule whose step threshold is a quarter of a pixel. A line
// that needs an end moved onto an edge and whose ends lie 8192 or more columns or rows apart is
// error 6, "Overflow", before any pixel is drawn: the clipping's scaled quotient holds no more.
// A line that needs no clipping, or lies wholly beyond one edge, never overflows. The 16-bit
// differences, quotients and positions are checked as well, as error 6.
//
// A line always needs its second point: draw_line with the second-point slot empty is error 5.
//
// Rectangles (kinds 1 and 2) take the two points as opposite corners and are clipped by
// intersection with the viewport. An outline takes the line style, which runs along its top
// row, its bottom row, then its left and right columns between them, each left to right or top
// to bottom, and advances only over pixels inside the viewport; a filled rectangle is always
// solid.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/graph.hpp"
#include "platform/graph_internal.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::platform {
namespace {

enum class LineKind : std::int16_t { straight = 0, outline = 1, filled = 2 };

// The outcode bits of a point against the viewport; bounds inclusive.
// clang-format off
//                                  bit  the point lies
constexpr int outside_left   = 1;  //   x < left
constexpr int outside_right  = 2;  //   x > right
constexpr int outside_top    = 4;  //   y < top
constexpr int outside_bottom = 8;  //   y > bottom
// clang-format on

int outcode(PixelPoint p, const Viewport& v) {
    int code = 0;
    if (p.x < v.left) code |= outside_left;
    if (p.x > v.right) code |= outside_right;
    if (p.y < v.top) code |= outside_top;
    if (p.y > v.bottom) code |= outside_bottom;
    return code;
}

// The longest span, in columns or rows, of a line whose ends the clipping can move.
constexpr std::int32_t clip_span_limit_px = 8191;

// A 16-bit result of the clipping arithmetic; error 6 when `value` does not fit.
std::int16_t checked16(std::int32_t value) {
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
        fail(error_overflow);
    }
    return static_cast<std::int16_t>(value);
}

// n / d rounded to nearest, halves away from zero; d is not 0.
std::int32_t divide_rounded(std::int32_t n, std::int32_t d) {
    const std::int32_t quotient = n / d;
    const std::int32_t remainder = n % d;
    if (2 * std::abs(remainder) < std::abs(d)) return quotient;
    return (n < 0) == (d < 0) ? quotient + 1 : quotient - 1;
}

// The other coordinate where the line from (a1, b1) to (a2, b2) meets a = edge: with
// k = edge - a1 and D = a2 - a1, and q, r the truncated quotient and remainder of (b2 - b1) / D,
// it is b1 + q*k + round(r*k / D). 16-bit values, 32-bit products.
std::int16_t meet_edge(std::int16_t a1, std::int16_t b1, std::int16_t a2, std::int16_t b2, std::int16_t edge) {
    const std::int16_t k = checked16(edge - a1);
    const std::int16_t d = checked16(a2 - a1);
    const std::int16_t n = checked16(b2 - b1);
    const std::int16_t q = checked16(n / d);  // -32768 / -1 does not fit
    const std::int16_t r = static_cast<std::int16_t>(n % d);
    const std::int32_t f = divide_rounded(std::int32_t{r} * k, d);
    return checked16(b1 + std::int32_t{q} * k + f);
}

// Whether the clipping can move an end of the line a-b: error 6 when its ends lie more than
// clip_span_limit_px columns or rows apart.
void check_clip_span(PixelPoint a, PixelPoint b) {
    const std::int32_t span_x = std::abs(std::int32_t{b.x} - a.x);
    const std::int32_t span_y = std::abs(std::int32_t{b.y} - a.y);
    if (span_x > clip_span_limit_px || span_y > clip_span_limit_px) fail(error_overflow);
}

// Clips the line a-b to `v`; false when no part of it is inside. The ends may come back
// exchanged.
bool clip_line(PixelPoint& a, PixelPoint& b, const Viewport& v) {
    int code_a = outcode(a, v);
    int code_b = outcode(b, v);
    bool moved = false;
    while ((code_a | code_b) != 0) {
        if ((code_a & code_b) != 0) return false;
        // Only the whole line is checked: every later move works on a part of it.
        if (!moved) check_clip_span(a, b);
        moved = true;
        if (code_a == 0) {
            std::swap(a, b);
            std::swap(code_a, code_b);
        }
        const int lowest = code_a & -code_a;
        if (lowest == outside_left || lowest == outside_right) {
            const std::int16_t edge = lowest == outside_left ? v.left : v.right;
            a.y = meet_edge(a.x, a.y, b.x, b.y, edge);
            a.x = edge;
        } else {
            const std::int16_t edge = lowest == outside_top ? v.top : v.bottom;
            a.x = meet_edge(a.y, a.x, b.y, b.x, edge);
            a.y = edge;
        }
        code_a = outcode(a, v);
    }
    return true;
}

// Puts pixels through the line style: bit 15 of the pattern governs the first pixel offered,
// bit 14 the next, and so on, repeating every 16 pixels; a 0 bit leaves the pixel as it was.
class StyledPen {
public:
    StyledPen(Framebuffer& framebuffer, std::uint8_t colour, std::uint16_t pattern)
        : framebuffer_(framebuffer), colour_(colour), pattern_(pattern) {}

    // Rows y_top to y_bottom, both included, are about to be plotted on: the framebuffer
    // records them as drawn on once, not at every pixel.
    void reach_rows(int y_top, int y_bottom) {
        pixels_ = framebuffer_.rows(y_top, y_bottom - y_top + 1) - static_cast<std::ptrdiff_t>(y_top) * screen_width_px;
    }
    // The pixel (x, y), on a row reached already.
    void plot(int x, int y) {
        if ((pattern_ & (0x8000U >> (offered_ % 16))) != 0) {
            pixels_[static_cast<std::ptrdiff_t>(y) * screen_width_px + x] = colour_;
            drawn_ = true;
        }
        ++offered_;
    }
    // The run of row y from x_left to x_right, both included, from the left.
    void row_run(int y, int x_left, int x_right) {
        if (pattern_ == solid_line_style) {
            std::uint8_t* row = framebuffer_.rows(y, 1);
            std::fill(row + x_left, row + x_right + 1, colour_);
            offered_ += static_cast<unsigned>(x_right - x_left + 1);
            drawn_ = true;
            return;
        }
        reach_rows(y, y);
        for (int x = x_left; x <= x_right; ++x) plot(x, y);
    }
    // The run of column x from y_top to y_bottom, both included, from the top.
    void column_run(int x, int y_top, int y_bottom) {
        reach_rows(y_top, y_bottom);
        for (int y = y_top; y <= y_bottom; ++y) plot(x, y);
    }
    bool drawn() const { return drawn_; }

private:
    Framebuffer& framebuffer_;
    std::uint8_t colour_;
    std::uint16_t pattern_;
    unsigned offered_{0};
    bool drawn_{false};
    std::uint8_t* pixels_{nullptr};  // the framebuffer's first pixel, once rows are reached
};

// The pixels of the line a-b, both ends on the screen. A line along a row or a column is its
// run; any other is drawn from the end with the smaller column: the longer axis advances one
// pixel at a time, and the shorter one steps after a pixel when the error term is 0 or more.
// The term starts at 4*short - long and grows by 4*(short - long) after a step, by 4*short
// otherwise, which puts the step threshold at a quarter of a pixel.
void rasterise(PixelPoint a, PixelPoint b, StyledPen& pen) {
    if (a.y == b.y) {
        pen.row_run(a.y, std::min(a.x, b.x), std::max(a.x, b.x));
        return;
    }
    if (a.x == b.x) {
        pen.column_run(a.x, std::min(a.y, b.y), std::max(a.y, b.y));
        return;
    }
    if (b.x < a.x) std::swap(a, b);
    const int dx = b.x - a.x;
    const int dy = std::abs(b.y - a.y);
    const int y_step = b.y > a.y ? 1 : -1;
    const bool x_major = dx >= dy;
    const int longer = x_major ? dx : dy;
    const int shorter = x_major ? dy : dx;
    int term = 4 * shorter - longer;
    int x = a.x;
    int y = a.y;
    pen.reach_rows(std::min(a.y, b.y), std::max(a.y, b.y));
    for (int i = 0;; ++i) {
        pen.plot(x, y);
        if (i == longer) break;
        const bool step = term >= 0;
        term += step ? 4 * (shorter - longer) : 4 * shorter;
        if (x_major) {
            ++x;
            if (step) y += y_step;
        } else {
            y += y_step;
            if (step) ++x;
        }
    }
}

// The rectangle with corners a and b, clipped to `v`: its outline, or the whole of it.
void draw_rectangle(PixelPoint a, PixelPoint b, const Viewport& v, bool filled, StyledPen& pen,
                    Framebuffer& framebuffer, std::uint8_t colour) {
    const int x0 = std::min(a.x, b.x);
    const int x1 = std::max(a.x, b.x);
    const int y0 = std::min(a.y, b.y);
    const int y1 = std::max(a.y, b.y);
    const int left = std::max<int>(x0, v.left);
    const int right = std::min<int>(x1, v.right);
    const int top = std::max<int>(y0, v.top);
    const int bottom = std::min<int>(y1, v.bottom);
    if (left > right || top > bottom) return;

    if (filled) {
        for (int y = top; y <= bottom; ++y) {
            std::uint8_t* row = framebuffer.rows(y, 1);
            std::fill(row + left, row + right + 1, colour);
        }
        framebuffer.mark_changed();
        return;
    }
    if (y0 >= v.top) pen.row_run(y0, left, right);
    if (y1 != y0 && y1 <= v.bottom) pen.row_run(y1, left, right);
    const int inner_top = std::max(y0 + 1, top);
    const int inner_bottom = std::min(y1 - 1, bottom);
    if (inner_top <= inner_bottom) {
        if (x0 >= v.left) pen.column_run(x0, inner_top, inner_bottom);
        if (x1 != x0 && x1 <= v.right) pen.column_run(x1, inner_top, inner_bottom);
    }
}

}  // namespace

void draw_line(std::int16_t colour, std::int16_t style, std::int16_t kind) {
    enter_service(ServiceFamily::graph);
    Machine& m = machine();
    DrawingState& drawing = m.drawing;
    drawing.line_style = static_cast<std::uint16_t>(style);  // -1 is every bit set: solid

    PixelPoint start = figure_start();
    PixelPoint end = convert_point(drawing.second_point);
    const PixelPoint unclipped_end = end;
    const std::uint8_t ink = resolve_colour(colour, foreground_colour);
    if (kind < static_cast<std::int16_t>(LineKind::straight) || kind > static_cast<std::int16_t>(LineKind::filled)) {
        fail(error_illegal_function_call);
    }

    const Viewport v = on_screen(drawing.viewport);
    StyledPen pen{m.framebuffer, ink, drawing.line_style};
    switch (static_cast<LineKind>(kind)) {
        case LineKind::straight:
            if (v.left <= v.right && clip_line(start, end, v)) rasterise(start, end, pen);
            break;
        case LineKind::outline:
        case LineKind::filled:
            draw_rectangle(start, end, v, kind == static_cast<std::int16_t>(LineKind::filled), pen, m.framebuffer, ink);
            break;
    }
    if (pen.drawn()) m.framebuffer.mark_changed();

    drawing.last_point = unclipped_end;
    drawing.line_style = solid_line_style;
}

}  // namespace quelfar::platform
