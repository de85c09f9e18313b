/*
 * Computes the screen's whole-number scale and centred place; framed_scale and letterbox both go
 * through integer_scale, sharing its minimum of 1.
 */
#include "host/common/screen_layout.hpp"

#include <algorithm>

#include "platform/screen.hpp"

namespace quelfar::host {

using platform::screen_height_px;
using platform::screen_width_px;

int integer_scale(int width_px, int height_px) {
    // The tighter axis decides: 1920 x 1080 gives min(3, 2) = 2.
    return std::max(1, std::min(width_px / screen_width_px, height_px / screen_height_px));
}

int framed_scale(int usable_w_px, int usable_h_px, int frame_w_px, int frame_h_px) {
    // A negative frame size counts as 0, so it cannot enlarge the area.
    return integer_scale(usable_w_px - std::max(0, frame_w_px), usable_h_px - std::max(0, frame_h_px));
}

PixelRect letterbox(int width_px, int height_px) {
    const int scale = integer_scale(width_px, height_px);
    const int w = screen_width_px * scale;
    const int h = screen_height_px * scale;
    // At 1920 x 1080, x = (1920 - 1280) / 2 = 320 and y = 60.
    return PixelRect{std::max(0, (width_px - w) / 2), std::max(0, (height_px - h) / 2), w, h};
}

}  // namespace quelfar::host
