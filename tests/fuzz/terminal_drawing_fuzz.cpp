// Drives the choice of drawing with the sizes that a terminal and the kernel report, and the
// image encoders with the scale chosen. The input: the terminal's columns, rows, and window
// width and height in pixels as the kernel gives them (four 16-bit little-endian values, 0 where
// unknown, as in struct winsize), then the bytes that the terminal sends, which the reply filter
// reads (kitty's answer, the device attributes, the sixel geometry, the window's size in pixels).
//
// Checked on every run:
//   - the drawing is cells with scale 0, or kitty or sixel with a scale of 1 to
//     largest_image_scale;
//   - the image at that scale fits the pixel area (the kernel's, else the reply's), and for
//     sixel the terminal's sixel limit and the area less one row; at the next scale it would not
//     fit, unless the scale is the largest: worked out here in 64 bits on the sizes as reported;
//   - the encoder of that way and scale makes an image of 640 x 480 times the scale, as its
//     header says, ended by ST. Each way and scale is encoded once per process: the framebuffer
//     is the same on every run, so a second encoding would find nothing new and cost the run's
//     time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "host/common/terminal_replies.hpp"
#include "host/terminal/kitty_image.hpp"
#include "host/terminal/sixel_image.hpp"
#include "host/terminal/terminal_query.hpp"
#include "platform/screen.hpp"
#include "tests/support/base64.hpp"

namespace {

namespace host = quelfar::host;
namespace platform = quelfar::platform;

[[noreturn]] void fault(const char* what, long scale = 0) {
    (void)std::fprintf(stderr, "terminal_drawing_fuzz: %s (scale %ld)\n", what, scale);
    std::abort();
}

// A screen of stripes in every colour, so that every band and colour register has work.
const platform::Framebuffer& striped_screen() {
    static const platform::Framebuffer screen = [] {
        platform::Framebuffer fb;
        for (int y = 0; y < platform::screen_height_px; ++y) {
            for (int x = 0; x < platform::screen_width_px; ++x)
                fb.set_pixel(x, y, static_cast<std::uint8_t>((x / 7 + y / 5) & 15));
        }
        return fb;
    }();
    return screen;
}

// Whether the image at `scale` fits, worked out on the sizes as reported.
bool fits(std::int64_t scale, host::DrawingWay way, const host::TerminalReplies& replies, host::TerminalSize cells,
          host::PixelSize area) {
    std::int64_t width = area.width_px;
    std::int64_t height = area.height_px;
    if (way == host::DrawingWay::sixel) {
        if (cells.rows > 0) height -= (height + cells.rows - 1) / cells.rows;
        if (replies.sixel_limit_px) {
            width = std::min<std::int64_t>(width, replies.sixel_limit_px->width_px);
            height = std::min<std::int64_t>(height, replies.sixel_limit_px->height_px);
        }
    }
    return platform::screen_width_px * scale <= width && platform::screen_height_px * scale <= height;
}

// The encoded image of `way` at `scale`, checked once.
void check_encoder(host::DrawingWay way, int scale) {
    static std::map<std::pair<host::DrawingWay, int>, bool> checked;
    if (!checked.emplace(std::make_pair(way, scale), true).second) return;
    const std::string width = std::to_string(platform::screen_width_px * scale);
    const std::string height = std::to_string(platform::screen_height_px * scale);
    std::string image;
    std::string header;
    if (way == host::DrawingWay::kitty) {
        image = host::kitty_screen(striped_screen(), scale, host::terminal_image_id);
        // A PNG file, whose first 24 bytes (signature, IHDR's length and type, width, height)
        // are the first 32 characters of the payload
        std::string png_start("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        for (const std::string* size : {&width, &height}) {
            const auto value = static_cast<std::uint32_t>(std::stoul(*size));
            for (int shift = 24; shift >= 0; shift -= 8) png_start.push_back(static_cast<char>(value >> shift));
        }
        const std::size_t payload = image.find(';');
        header = "\x1b[H\x1b_Ga=T,f=100,";
        if (payload == std::string::npos || image.compare(payload + 1, 32, quelfar::testing::to_base64(png_start)) != 0)
            fault("the image's PNG header is not its size", scale);
    } else {
        image = host::sixel_screen(striped_screen(), scale);
        header = "\x1b[H\x1bP0;1;0q\"1;1;" + width + ";" + height + "#";
    }
    if (image.compare(0, header.size(), header) != 0) fault("the image's header is not its size", scale);
    if (image.size() < header.size() + 2 || image.compare(image.size() - 2, 2, "\x1b\\") != 0)
        fault("the image does not end with ST", scale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const auto value = [&](std::size_t at) { return static_cast<int>(data[at] | (data[at + 1] << 8)); };
    // A size of 0 cells is unknown, as the host takes it: 80 x 30.
    host::TerminalSize cells{};
    if (value(0) != 0 && value(2) != 0) cells = host::TerminalSize{value(0), value(2)};
    const host::PixelSize kernel_px{value(4), value(6)};

    host::TerminalReplyFilter filter(host::terminal_image_id);
    (void)filter.push(std::string_view(reinterpret_cast<const char*>(data + 8), size - 8));
    const host::TerminalReplies& replies = filter.replies();

    const host::Drawing drawing = host::choose_drawing(replies, cells, kernel_px);
    if (drawing.way == host::DrawingWay::cells) {
        if (drawing.scale != 0) fault("cells with a scale", drawing.scale);
    } else if (drawing.scale < 1 || drawing.scale > host::largest_image_scale) {
        fault("a scale out of bounds", drawing.scale);
    }

    host::PixelSize area = kernel_px;
    if ((area.width_px <= 0 || area.height_px <= 0) && replies.window_px) area = *replies.window_px;
    const host::DrawingWay way = replies.kitty == host::KittyReply::ok ? host::DrawingWay::kitty
                                 : replies.sixel()                     ? host::DrawingWay::sixel
                                                                       : host::DrawingWay::cells;
    if (way == host::DrawingWay::cells) {
        if (drawing.way != host::DrawingWay::cells) fault("an image on a terminal that shows none", drawing.scale);
        return 0;
    }
    if (drawing.way == host::DrawingWay::cells) {
        if (fits(1, way, replies, cells, area)) fault("cells where the image fits", 1);
        return 0;
    }
    if (drawing.way != way) fault("another way than the replies call for", drawing.scale);
    if (!fits(drawing.scale, way, replies, cells, area)) fault("an image larger than its room", drawing.scale);
    if (drawing.scale < host::largest_image_scale && fits(drawing.scale + 1, way, replies, cells, area))
        fault("a scale smaller than the room allows", drawing.scale);

    check_encoder(drawing.way, drawing.scale);
    return 0;
}
