/*
 * Decodes a PNG held in memory through libpng's simplified interface: begin reads the header, the
 * chosen format fixes the buffer's size, finish fills it, and the bytes are then regrouped into
 * pixels.
 */
#include "tests/support/png_bytes.hpp"

#include <png.h>

namespace quelfar::testing {

std::optional<image::RgbImage> read_png_bytes(const std::vector<std::uint8_t>& png, std::string& error) {
    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&reader, png.data(), png.size()) == 0) {
        error = reader.message;
        return std::nullopt;
    }
    reader.format = PNG_FORMAT_RGB;
    // Sized from the format set just above: 2 by 3 pixels in RGB take 18 bytes.
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(reader));
    if (png_image_finish_read(&reader, nullptr, rgb.data(), 0, nullptr) == 0) {
        error = reader.message;
        png_image_free(&reader);
        return std::nullopt;
    }
    image::RgbImage picture{static_cast<int>(reader.width), static_cast<int>(reader.height), {}};
    picture.pixels.reserve(rgb.size() / 3);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return picture;
}

}  // namespace quelfar::testing
