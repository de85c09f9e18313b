/*
 * Computes the buffer's scale, the places of title bar and picture in the buffer, and the window's
 * first size, all in integers and without state. Logical lengths become buffer pixels through
 * buffer_px, and opening_size goes back the other way.
 */
#include "host/wayland/wayland_layout.hpp"

#include <algorithm>

#include "platform/screen.hpp"

namespace quelfar::host::wayland {

using platform::screen_height_px;
using platform::screen_width_px;

int buffer_scale_120(int fractional_120, bool viewporter, int output_scale) {
    if (fractional_120 > 0 && viewporter) return fractional_120;
    return std::max(output_scale, 1) * whole_scale_120;
}

int buffer_px(int logical_px, int scale_120) {
    // Adding half the divisor rounds a non-negative length: 33 at 180 is 49.5 and gives 50.
    return (logical_px * scale_120 + whole_scale_120 / 2) / whole_scale_120;
}

BufferLayout buffer_layout(Size buffer, int scale_120, bool title_bar) {
    BufferLayout layout;
    layout.bar_height_px = title_bar ? std::min(buffer_px(title_bar_height, scale_120), buffer.height) : 0;
    // The bar was cut to the buffer's height, so this cannot go below 0.
    const int below = buffer.height - layout.bar_height_px;
    layout.picture = letterbox(buffer.width, below);
    layout.picture.y += layout.bar_height_px;
    layout.picture_scale = integer_scale(buffer.width, below);
    return layout;
}

Size opening_size(Size output, int scale_120, bool title_bar) {
    const int k = framed_scale(buffer_px(output.width, scale_120), buffer_px(output.height, scale_120),
                               buffer_px(2 * room_side, scale_120), buffer_px(room_above, scale_120));
    // The shortest logical length whose buffer length holds the picture's: rounded up, since a
    // buffer one pixel short would take the picture down a whole scale.
    const auto logical = [&](int picture_px) { return (picture_px * whole_scale_120 + scale_120 - 1) / scale_120; };
    // With k 1 at scale 180, 640 gives 427 and 480 gives 320, or 352 with the bar.
    return Size{logical(screen_width_px * k), logical(screen_height_px * k) + (title_bar ? title_bar_height : 0)};
}

}  // namespace quelfar::host::wayland
