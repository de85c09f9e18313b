// The mode-12 screen as a kitty graphics image, for terminals that speak the kitty graphics
// protocol (kitty, Ghostty, WezTerm).
//
// The protocol as used here:
//   APC G <control> ; <payload> ST     ESC _ G ... ESC \; the control data key=value pairs
//                                      separated by commas, the payload base64
//   a=T                                transmit the image and display it at the cursor
//   f=100                              the payload is a PNG file, which says its own size
//   i=, p=                             the image id and placement id: a later image with the
//                                      same ids replaces this one
//   C=1                                the cursor does not move
//   q=2                                no replies, on every chunk (some terminals answer each)
//   m=1 / m=0                          more chunks follow / the last chunk; each chunk carries at
//                                      most 4096 bytes of base64, the control data (but m and q)
//                                      on the first only
//   a=d,d=I,i=                         deletes the images of an id and frees their data
//
// The PNG is the screen as it is stored: 16 colours, 4 bits a pixel, the palette in PLTE. Each
// row of the screen becomes `scale` rows of the image; the first is stored as it is, the others
// as the row above (filter Up) and so as zeros, which deflate takes for almost nothing. zlib
// sees a sixth of the bytes of the same pixels as RGB at scale 1, and at scale 2 a sixth
// of them again.
//
// The compression and the chunks' CRC-32 are the system's zlib (libz.so.1, on every Debian
// system), opened when the first image is made rather than linked: a start that draws cells does
// not load it.
//
// The PNG file is written here by hand, not by libpng as image/png_image.hpp writes the tools'
// and tests' pictures: the program needs no library but the C library at start and opens only
// zlib, only for this image, where libpng would be one more library to install and to load; and
// libpng's writer takes whole rows of pixels to filter as it chooses, where this one gives zlib
// each row already packed and filtered as above, without holding the image. image/ writes any
// RGB picture and reads PNG files back, which only the tools and tests need; the tests read
// this file back with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/terminal_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::host {

// The screen at `scale` (1 to largest_image_scale) as a kitty graphics image at the top-left
// cell, with image id `image_id` (1 or more) and placement id 1: cursor home, then the PNG in
// chunks. Empty when zlib cannot be opened: no image can be made.
std::string kitty_screen(const platform::Framebuffer& framebuffer, int scale, std::uint32_t image_id);

// The command that deletes the kitty image `image_id` and frees its data.
std::string kitty_delete(std::uint32_t image_id);

// The screen at `scale` (1 to largest_image_scale) as the PNG file that kitty_screen sends;
// nothing when zlib cannot be opened.
std::optional<std::vector<std::uint8_t>> screen_png(const platform::Framebuffer& framebuffer, int scale);

}  // namespace quelfar::host
