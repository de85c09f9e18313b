// The mode-12 screen as a kitty graphics image, for terminals that speak the kitty graphics
// protocol (kitty, Ghostty, WezTerm).
//
// The protocol as used here:
//   APC G <control> ; <payload> ST     ESC _ G ... ESC \; the control data key=value pairs
//                                      separated by commas, the payload base64
//   a=T                                transmit the image and display it at the cursor
//   f=24, s=, v=                       24-bit RGB pixels, the width and height in pixels
//   o=z                                the pixels compressed as a zlib stream (RFC 1950)
//   i=, p=                             the image id and placement id: a later image with the
//                                      same ids replaces this one
//   C=1                                the cursor does not move
//   q=2                                no replies, on every chunk (some terminals answer each)
//   m=1 / m=0                          more chunks follow / the last chunk; each chunk carries at
//                                      most 4096 bytes of base64, the control data (but m and q)
//                                      on the first only
//   a=d,d=I,i=                         deletes the images of an id and frees their data
//
// The pixels go through the system's zlib (libz.so.1, on every Debian system), opened when the
// first image is made rather than linked: a start that draws cells does not load it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/terminal_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::host {

// The screen at `scale` (1 to largest_image_scale) as a kitty graphics image at the top-left
// cell, with image id `image_id` (1 or more) and placement id 1: cursor home, then the
// zlib-compressed RGB pixels in chunks. Empty when zlib cannot be opened: no image can be made.
std::string kitty_screen(const platform::Framebuffer& framebuffer, int scale, std::uint32_t image_id);

// The command that deletes the kitty image `image_id` and frees its data.
std::string kitty_delete(std::uint32_t image_id);

// `bytes` as a zlib stream (RFC 1950) through the system's zlib, at its best compression;
// nothing when zlib cannot be opened.
std::optional<std::vector<std::uint8_t>> zlib_compress(const std::vector<std::uint8_t>& bytes);

}  // namespace quelfar::host
