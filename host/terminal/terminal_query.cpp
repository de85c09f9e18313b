#include "host/terminal/terminal_query.hpp"

#include <algorithm>

#include "platform/screen.hpp"

namespace quelfar::host {

std::string terminal_questions(std::uint32_t kitty_image_id, bool ask_window_px) {
    // The kitty query: one 1 x 1 RGB pixel sent as data, to be checked and not kept (a=q).
    std::string out = "\x1b_Gi=" + std::to_string(kitty_image_id) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    out += "\x1b[?2;1;0S";  // the largest sixel image (XTSMGRAPHICS, read)
    if (ask_window_px) out += "\x1b[14t";
    out += "\x1b[c";
    return out;
}

Drawing choose_drawing(const TerminalReplies& replies, TerminalSize cells, PixelSize window_px) {
    PixelSize area = window_px;
    if ((area.width_px <= 0 || area.height_px <= 0) && replies.window_px) area = *replies.window_px;
    DrawingWay way = DrawingWay::cells;
    if (replies.kitty == KittyReply::ok) {
        way = DrawingWay::kitty;
    } else if (replies.sixel()) {
        way = DrawingWay::sixel;
        // The cursor ends on the row below the image, which must not be beyond the last.
        if (cells.rows > 0) area.height_px -= (area.height_px + cells.rows - 1) / cells.rows;
        if (replies.sixel_limit_px) {
            area.width_px = std::min(area.width_px, replies.sixel_limit_px->width_px);
            area.height_px = std::min(area.height_px, replies.sixel_limit_px->height_px);
        }
    }
    const int scale = std::min(area.width_px / platform::screen_width_px, area.height_px / platform::screen_height_px);
    if (way == DrawingWay::cells || scale < 1) return Drawing{};
    return Drawing{way, scale};
}

}  // namespace quelfar::host
