#include "host/terminal/terminal_query.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/screen.hpp"

namespace quelfar::host {

std::string terminal_questions(std::uint32_t kitty_image_id, bool ask_window_px) {
    // The kitty query: one 1 x 1 RGB pixel sent as data, to be checked and not kept (a=q).
    std::string out = "\x1b_Gi=" + std::to_string(kitty_image_id) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    out += "\x1b[?2;1;0S";  // the largest sixel image (XTSMGRAPHICS, read)
    if (ask_window_px) out += "\x1b[14t";
    out += "\x1b[?u";     // the progressive keyboard protocol's flags
    out += "\x1b[?25$p";  // whether the cursor shows (DECRQM), to leave it as found
    out += "\x1b[c";
    return out;
}

namespace {

// A reported size as a pixel count to compute with: negative is unknown (0), and anything beyond
// what any display has is that much, so that no sum or product on it can overflow.
std::int64_t bounded_px(int reported) {
    constexpr std::int64_t largest_px = 1 << 20;
    return std::clamp<std::int64_t>(reported, 0, largest_px);
}

}  // namespace

Drawing choose_drawing(const TerminalReplies& replies, TerminalSize cells, PixelSize window_px) {
    PixelSize reported = window_px;
    if ((reported.width_px <= 0 || reported.height_px <= 0) && replies.window_px) reported = *replies.window_px;
    std::int64_t width_px = bounded_px(reported.width_px);
    std::int64_t height_px = bounded_px(reported.height_px);
    DrawingWay way = DrawingWay::cells;
    if (replies.kitty == KittyReply::ok) {
        way = DrawingWay::kitty;
    } else if (replies.sixel()) {
        way = DrawingWay::sixel;
        // The cursor ends on the row below the image, which must not be beyond the last.
        const std::int64_t rows = std::max(cells.rows, 0);
        if (rows > 0) height_px -= (height_px + rows - 1) / rows;
        if (replies.sixel_limit_px) {
            width_px = std::min(width_px, bounded_px(replies.sixel_limit_px->width_px));
            height_px = std::min(height_px, bounded_px(replies.sixel_limit_px->height_px));
        }
    }
    const std::int64_t fits = std::min(width_px / platform::screen_width_px, height_px / platform::screen_height_px);
    if (way == DrawingWay::cells || fits < 1) return Drawing{};
    return Drawing{way, static_cast<int>(std::min<std::int64_t>(fits, largest_image_scale))};
}

}  // namespace quelfar::host
