// Where the 640 x 480 screen goes in an output of any size: pure arithmetic in physical pixels,
// shared by every host that scales the screen into a window of its own.
#pragma once

namespace quelfar::host {

// A rectangle in physical pixels; x and y are its top-left corner.
struct PixelRect {
    int x;
    int y;
    int w;
    int h;
    friend constexpr bool operator==(PixelRect, PixelRect) = default;
};

// The largest whole number n for which the screen at n times its size fits in `width_px` x
// `height_px`; 1 when not even the screen's own size fits.
int integer_scale(int width_px, int height_px);

// The largest whole scale at which the screen, with a window frame of `frame_w_px` x
// `frame_h_px` (the title bar and borders together) round it, fits an area of `usable_w_px` x
// `usable_h_px`; 1 when not even 1x fits.
int framed_scale(int usable_w_px, int usable_h_px, int frame_w_px, int frame_h_px);

// The screen's place in an output of `width_px` x `height_px`: at integer_scale of the output,
// centred, with the rest left as a black border. An output smaller than the screen shows its
// top-left part at 1x.
PixelRect letterbox(int width_px, int height_px);

}  // namespace quelfar::host
