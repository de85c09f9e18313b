// A PNG file held in memory read back as a picture, by libpng, which checks every chunk's CRC-32
// and the zlib stream's Adler-32 as it goes: for the tests of the kitty images, whose payload is
// a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/png_image.hpp"

namespace quelfar::testing {

// The picture that the PNG file `png` holds, as 8-bit RGB whatever its format; nothing (and why
// in `error`) when libpng cannot read it.
std::optional<image::RgbImage> read_png_bytes(const std::vector<std::uint8_t>& png, std::string& error);

}  // namespace quelfar::testing
