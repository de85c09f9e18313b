// Pictures of the mode-12 screen as PNG files.
//
// A framebuffer of colour indices becomes an RGB picture through a palette (the standard one
// unless told otherwise), each colour as every host shows it (platform::shown_colour).
// The PNG files are 8-bit RGB, 640 x 480 for a screen, and depend only on the pixels: the same
// screen always gives the same bytes. They are written and read with libpng, which only the tools
// and the tests link; the program's own PNG file, the terminal's kitty image, is written by
// host/terminal/kitty_image.cpp without it (kitty_image.hpp says why).
//
//   RgbImage screen_image(framebuffer)             the screen as a picture
//   RgbImage difference_image(actual, expected)    where two screens differ
//   bool     write_png(path, image, error)         writes a picture; false and `error` on failure
//   std::optional<RgbImage> read_png(path, error)  reads an 8-bit RGB picture back
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace quelfar::image {

// One colour of a picture, 8 bits per channel: the hosts' own.
using platform::Rgb;

// A picture: `width_px` x `height_px` pixels, row-major, top row first.
struct RgbImage {
    int width_px{0};
    int height_px{0};
    std::vector<Rgb> pixels;  // width_px * height_px entries

    // The pixel at column x, row y; both must lie in the picture.
    Rgb at(int x, int y) const;
    friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

using Palette = std::array<platform::PaletteEntry, platform::colour_count>;

// The colour in which a host shows palette entry `entry`.
using platform::shown_colour;

// The palette index whose shown colour lies nearest to `rgb`, and how far it lies (the largest
// difference in one channel): a picture that a terminal or a decoder made may round a level.
struct NearestColour {
    int index;
    int distance;
};
NearestColour nearest_colour(Rgb rgb, const Palette& palette = platform::standard_palette);

// The colour that marks a differing pixel in a difference image.
inline constexpr Rgb difference_marker{255, 0, 0};

// The screen as a 640 x 480 picture, each colour index shown in `palette`. An index above 15
// (which no drawing service stores) shows as 15.
RgbImage screen_image(const platform::Framebuffer& framebuffer, const Palette& palette = platform::standard_palette);

// Where `actual` and `expected` differ: each differing pixel in `difference_marker`, every other
// pixel in the colour of `actual` at a quarter of its brightness, so the screen can still be read.
RgbImage difference_image(const platform::Framebuffer& actual, const platform::Framebuffer& expected,
                          const Palette& palette = platform::standard_palette);

// Writes `image` as an 8-bit RGB PNG file at `path`, replacing it. On failure returns false and
// says why in `error`.
bool write_png(const std::filesystem::path& path, const RgbImage& image, std::string& error);

// Reads the PNG file at `path` as 8-bit RGB (other formats are converted). On failure returns
// nothing and says why in `error`.
std::optional<RgbImage> read_png(const std::filesystem::path& path, std::string& error);

}  // namespace quelfar::image
