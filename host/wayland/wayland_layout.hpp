// The Wayland window's sizes and scales: pure arithmetic, in logical pixels (the compositor's
// units) and buffer pixels (the device's), with scales in 120ths as fractional-scale-v1 gives
// them (120 is 1, 180 is 1.5).
//
// The buffer has the surface's logical size times its scale; the picture goes into it at the
// largest whole scale k for which 640k x 480k buffer pixels fit (below the title bar, when the
// window draws its own), centred on black, so that every pixel of the lesson is a whole square
// of buffer pixels at any scale.
#pragma once

#include "host/common/screen_layout.hpp"

namespace quelfar::host::wayland {

// One whole scale, in 120ths.
inline constexpr int whole_scale_120 = 120;
// The height of the window's own title bar, in logical pixels.
inline constexpr int title_bar_height = 32;
// The room left on the output round a window opened at its own size: no compositor says how
// large its frame and panels are, so a title bar and a panel (64) above, a border (8) each side.
inline constexpr int room_above = 64;
inline constexpr int room_side = 8;

// A size in logical or buffer pixels.
struct Size {
    int width{0};
    int height{0};
    friend constexpr bool operator==(Size, Size) = default;
};

// The scale of the surface's buffer, in 120ths: fractional-scale-v1's preferred scale
// (`fractional_120`, 0 when none came) where viewporter can give the buffer its logical size,
// else the whole scale of the outputs the surface is on (`output_scale`, below 1 taken as 1).
int buffer_scale_120(int fractional_120, bool viewporter, int output_scale);

// The buffer pixels of a logical length at `scale_120`, rounded half away from zero, as
// fractional-scale-v1 asks.
int buffer_px(int logical_px, int scale_120);

// Where everything goes in a buffer of `buffer` pixels: the title bar's height (0 without one)
// and the picture's place at its whole scale.
struct BufferLayout {
    int bar_height_px{0};
    PixelRect picture{};
    int picture_scale{1};
    friend constexpr bool operator==(const BufferLayout&, const BufferLayout&) = default;
};
BufferLayout buffer_layout(Size buffer, int scale_120, bool title_bar);

// The logical size a window asks for first on an output of `output` logical pixels at
// `scale_120`: the picture at the largest whole scale that leaves the room above and at the
// sides, in buffer pixels, plus the title bar when the window draws its own.
Size opening_size(Size output, int scale_120, bool title_bar);

}  // namespace quelfar::host::wayland
