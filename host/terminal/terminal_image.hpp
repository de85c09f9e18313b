// The mode-12 screen as one image, for terminals that show images.
//
//   framebuffer (640 x 480 colour indices)
//     -> scaled by a whole number: each pixel becomes scale x scale pixels of its colour
//     -> sixel_screen: a sixel image (DCS q ... ST) in 16 colour registers defined from the
//          standard palette, one band of 6 pixel rows at a time, runs of a value repeated (!n)
//     -> kitty_screen: a kitty graphics image (APC G ... ST), 24-bit RGB compressed with zlib
//          (o=z), in chunks of at most 4096 base64 bytes, transmitted and displayed (a=T)
//
// Both are placed at the top-left cell and leave the cursor there. The scaling is done on the
// pixels themselves, never by the terminal (whose scaling by cells would filter and depends on
// the cell size): what a terminal shows is the framebuffer pixel for pixel at a whole scale.
// Everything here is a pure function of plain data; the terminal host writes the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.hpp"

namespace quelfar::host {

// The largest whole scale of the image: 2560 x 1920, which a 4K display holds. Beyond it the
// image's pixels alone (14 MiB of RGB at this scale) would grow with the square of the scale for
// a picture no larger than the window that shows it.
inline constexpr int largest_image_scale = 4;

// A sixel colour register's level (0-100) for a 0-63 palette level, rounded to the nearest.
// The 0-100 scale cannot name every 8-bit level: a decoder shows 21 (85 in 8 bits) as 33 % (84)
// and 42 (170) as 67 % (171), within 1 of the palette's colour and far from every other one.
constexpr int sixel_level(std::uint8_t value_0_63) { return (value_0_63 * 100 + 31) / 63; }

// The screen at `scale` (1 to largest_image_scale) as a sixel image at the top-left cell: cursor home, then a
// DCS string with raster attributes (1:1 pixels, 640 * scale x 480 * scale) and 16 colour
// registers, each band of 6 rows as one run of sixels per colour that the band uses.
std::string sixel_screen(const platform::Framebuffer& framebuffer, int scale);

// The screen at `scale` (1 to largest_image_scale) as a kitty graphics image at the top-left cell, with image
// id `image_id` (1 or more) and placement id 1, so that a later image with the same id replaces
// it: cursor home, then the zlib-compressed RGB pixels in chunks (m=1 on all but the last).
// Replies are suppressed (q=2) and the cursor does not move (C=1).
std::string kitty_screen(const platform::Framebuffer& framebuffer, int scale, std::uint32_t image_id);

// The command that deletes the kitty image `image_id` and frees its data.
std::string kitty_delete(std::uint32_t image_id);

// The screen's pixels at `scale` as 24-bit RGB in the standard palette, row-major, top row first.
std::vector<std::uint8_t> screen_rgb(const platform::Framebuffer& framebuffer, int scale);

// `bytes` as a zlib stream (RFC 1950) of one deflate block with the fixed codes (RFC 1951),
// whose matches repeat the bytes `3` and `row_bytes` back: a picture's previous pixel and the
// pixel above it, which is where the screen repeats itself.
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& bytes, std::size_t row_bytes);

// `bytes` in base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

}  // namespace quelfar::host
