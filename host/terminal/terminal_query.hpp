// What the terminal host asks the terminal at start, and which way it draws.
//
//   terminal_questions     the bytes asked once at start: the kitty graphics query, the sixel
//                          geometry (XTSMGRAPHICS), the window's size in pixels when the kernel
//                          does not know it, the progressive keyboard protocol's flags (whether
//                          the terminal can report Esc unambiguously), whether its cursor shows
//                          (DECRQM, so that it is left as found), and Primary Device
//                          Attributes last: every
//                          VT100-compatible terminal answers that, so its reply ends the exchange
//                          (the replies: host/common/terminal_replies.hpp)
//   choose_drawing         from the replies and the terminal's size: kitty graphics, sixel, or
//                          cells, and the whole scale of the image
//
// Pure functions of plain data; the terminal host does the I/O and the timing.
#pragma once

#include <cstdint>
#include <string>

#include "host/common/terminal_render.hpp"
#include "host/common/terminal_replies.hpp"
#include "host/terminal/terminal_image.hpp"

namespace quelfar::host {

// The questions, in the order asked. `ask_window_px`: the kernel gave no pixel size of the
// window (TIOCGWINSZ's ws_xpixel and ws_ypixel zero), so the terminal is asked (CSI 14 t).
std::string terminal_questions(std::uint32_t kitty_image_id, bool ask_window_px);

// How the terminal host draws the screen.
enum class DrawingWay : std::uint8_t { cells, sixel, kitty };

struct Drawing {
    DrawingWay way{DrawingWay::cells};
    int scale{0};  // pixels of the image per pixel of the screen, 1 or more; 0 for cells
    friend constexpr bool operator==(const Drawing&, const Drawing&) = default;
};

// Which way to draw: the kitty protocol where it answered OK, else sixel where the terminal has
// it, else cells; at the largest whole scale at which 640 x 480 fits the window's pixel area
// (`window_px` from the kernel, else the terminal's reply) and, for sixel, the terminal's largest
// sixel image, and at most largest_image_scale. A sixel image also leaves the terminal's last row
// of `cells` free: a terminal scrolls when a sixel image reaches it. A scale below 1, or no known
// pixel area, is cells. Any reported size is taken, none overflows: a negative one is unknown.
Drawing choose_drawing(const TerminalReplies& replies, TerminalSize cells, PixelSize window_px);

}  // namespace quelfar::host
