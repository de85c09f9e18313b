/*
 * Turns framebuffers of colour indices into RGB pictures, and moves such pictures to and from PNG
 * files through libpng's simplified API. Both framebuffer conversions build a 256-entry colour
 * table first and then look each pixel up in it. File errors are not thrown: the caller gets false
 * or an empty optional, with the reason in the error string.
 */
#include "image/png_image.hpp"

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace quelfar::image {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr std::size_t screen_pixel_count = static_cast<std::size_t>(screen_width_px) * screen_height_px;
static_assert(sizeof(Rgb) == 3, "pictures are handed to libpng as packed RGB bytes");

// The shown colour of each colour index 0-255; indices above 15 show as 15.
std::array<Rgb, 256> colour_lookup(const Palette& palette) {
    // 256 entries cover every value of a byte, so pixels can be looked up without a range check.
    std::array<Rgb, 256> lookup{};
    for (std::size_t index = 0; index < lookup.size(); ++index) {
        lookup[index] = shown_colour(palette[std::min<std::size_t>(index, platform::colour_count - 1)]);
    }
    return lookup;
}

RgbImage blank_screen_image() {
    RgbImage image;
    image.width_px = screen_width_px;
    image.height_px = screen_height_px;
    image.pixels.assign(screen_pixel_count, Rgb{0, 0, 0});
    return image;
}

}  // namespace

// Rows lie one after another from the top with no padding. The coordinates are not checked: x must
// be below the width and y below the height.
Rgb RgbImage::at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_px) + static_cast<std::size_t>(x)];
}

RgbImage screen_image(const Framebuffer& framebuffer, const Palette& palette) {
    const std::array<Rgb, 256> lookup = colour_lookup(palette);
    RgbImage image = blank_screen_image();
    const Framebuffer::Pixels& indices = framebuffer.pixels();
    std::transform(indices.begin(), indices.end(), image.pixels.begin(),
                   [&lookup](std::uint8_t index) { return lookup[index]; });
    return image;
}

RgbImage difference_image(const Framebuffer& actual, const Framebuffer& expected, const Palette& palette) {
    const std::array<Rgb, 256> lookup = colour_lookup(palette);
    constexpr int dim_divisor = 4;
    RgbImage image = blank_screen_image();
    for (std::size_t i = 0; i < screen_pixel_count; ++i) {
        const std::uint8_t index = actual.pixels()[i];
        // Indices are compared, not shown colours: 15 and 16 look the same on screen but still
        // count as a difference.
        if (index != expected.pixels()[i]) {
            image.pixels[i] = difference_marker;
        } else {
            const Rgb shown = lookup[index];
            // Matching pixels keep a quarter of their brightness (255 becomes 63), so the picture
            // stays recognisable while the markers stand out.
            image.pixels[i] = Rgb{static_cast<std::uint8_t>(shown.red / dim_divisor),
                                  static_cast<std::uint8_t>(shown.green / dim_divisor),
                                  static_cast<std::uint8_t>(shown.blue / dim_divisor)};
        }
    }
    return image;
}

bool write_png(const std::filesystem::path& path, const RgbImage& image, std::string& error) {
    // libpng works out how much to read from the width and height alone, so a short pixel vector
    // would be read past its end. The sign test comes first because a negative size would turn
    // huge in the casts.
    if (image.width_px <= 0 || image.height_px <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width_px) * static_cast<std::size_t>(image.height_px)) {
        error = "the picture's size does not match its pixels";
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width_px);
    png.height = static_cast<png_uint_32>(image.height_px);
    png.format = PNG_FORMAT_RGB;
    const std::string file = path.string();
    // The row stride of 0 tells libpng that the rows are packed, as they are in the vector. A
    // result of 0 means failure, with the reason in png.message.
    if (png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
        error = file + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

std::optional<RgbImage> read_png(const std::filesystem::path& path, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const std::string file = path.string();
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
        error = file + ": " + png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    // Set between the two read calls: the first fills in the file's own format, and the second
    // converts to the one asked for here, three bytes a pixel to match Rgb.
    png.format = PNG_FORMAT_RGB;
    RgbImage image;
    image.width_px = static_cast<int>(png.width);
    image.height_px = static_cast<int>(png.height);
    // The size is known only once the header has been read, and the buffer must be full size
    // before libpng writes into it.
    image.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        error = file + ": " + png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

NearestColour nearest_colour(Rgb rgb, const Palette& palette) {
    // 256 is more than two 8-bit channels can differ, so the first palette entry always replaces
    // this start value.
    NearestColour best{0, 256};
    for (int c = 0; c < platform::colour_count; ++c) {
        const Rgb p = shown_colour(palette[static_cast<std::size_t>(c)]);
        // The distance is the largest difference in one channel: (170, 0, 0) against (160, 20, 5)
        // gives 20.
        const int distance =
            std::max({std::abs(p.red - rgb.red), std::abs(p.green - rgb.green), std::abs(p.blue - rgb.blue)});
        // Strictly less, so of equally near colours the lowest index wins.
        if (distance < best.distance) best = NearestColour{c, distance};
    }
    return best;
}

}  // namespace quelfar::image
