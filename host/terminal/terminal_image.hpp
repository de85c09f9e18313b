// The mode-12 screen as one image, for terminals that show images: what the two encoders share.
//
//   framebuffer (640 x 480 colour indices)
//     -> scaled by a whole number: each pixel becomes scale x scale pixels of its colour
//     -> host/terminal/sixel_image.hpp: a sixel image in 16 colour registers
//     -> host/terminal/kitty_image.hpp: a kitty graphics image, a PNG file of 16 colours
//
// Both are placed at the top-left cell. The scaling is done on the pixels themselves, never by
// the terminal (whose scaling by cells would filter and depends on the cell size).
#pragma once

namespace quelfar::host {

// The largest whole scale of the image: 2560 x 1920, which a 4K display holds. Beyond it the
// image's pixels alone (14 MiB of RGB at this scale) would grow with the square of the scale for
// a picture no larger than the window that shows it.
inline constexpr int largest_image_scale = 4;

}  // namespace quelfar::host
