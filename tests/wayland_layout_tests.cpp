// The Wayland window's sizes and scales, and its own title bar: what a point hits and what the
// bar shows.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WAYLAND

#include <cstdint>
#include <string>
#include <vector>

#include "host/wayland/wayland_layout.hpp"
#include "host/wayland/wayland_title_bar.hpp"

namespace quelfar::host::wayland {
namespace {

TEST(WaylandScale, FractionalScaleNeedsViewporterElseTheOutputsWholeScale) {
    struct Case {
        int fractional_120;
        bool viewporter;
        int output_scale;
        int scale_120;
    };
    const Case cases[] = {
        {0, true, 1, 120},   {0, true, 2, 240},    {0, false, 3, 360},  {150, true, 2, 150},
        {180, true, 2, 180}, {180, false, 2, 240}, {240, true, 1, 240}, {0, false, 0, 120},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffer_scale_120(c.fractional_120, c.viewporter, c.output_scale), c.scale_120)
            << c.fractional_120 << "/120, viewporter " << c.viewporter << ", output scale " << c.output_scale;
    }
}

// Every lesson pixel is a whole square of buffer pixels: the buffer is the logical size times the
// scale, and the picture in it is 640k x 480k, centred.
TEST(WaylandScale, ThePictureIsAWholeScaleOfTheBufferAtEveryScale) {
    struct Case {
        const char* what;
        int width;  // logical
        int height;
        int scale_120;
        bool title_bar;
        Size buffer;
        BufferLayout layout;
    };
    const Case cases[] = {
        {"tiled 1920 x 1080 at 1", 1920, 1080, 120, false, {1920, 1080}, {0, {320, 60, 1280, 960}, 2}},
        {"tiled 1920 x 1080 at 2", 1920, 1080, 240, false, {3840, 2160}, {0, {640, 120, 2560, 1920}, 4}},
        {"tiled 1920 x 1080 at 1.25", 1920, 1080, 150, false, {2400, 1350}, {0, {560, 195, 1280, 960}, 2}},
        {"tiled 1920 x 1080 at 1.5", 1920, 1080, 180, false, {2880, 1620}, {0, {480, 90, 1920, 1440}, 3}},
        {"tiled 1920 x 1080 at 3", 1920, 1080, 360, false, {5760, 3240}, {0, {960, 180, 3840, 2880}, 6}},
        {"cage's maximised 1280 x 720 at 1", 1280, 720, 120, false, {1280, 720}, {0, {320, 120, 640, 480}, 1}},
        {"floating 640 x 512 with a bar at 1", 640, 512, 120, true, {640, 512}, {32, {0, 32, 640, 480}, 1}},
        {"floating 1280 x 992 with a bar at 1.5", 1280, 992, 180, true, {1920, 1488}, {48, {0, 48, 1920, 1440}, 3}},
        {"smaller than the screen", 500, 300, 120, false, {500, 300}, {0, {0, 0, 640, 480}, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Size buffer{buffer_px(c.width, c.scale_120), buffer_px(c.height, c.scale_120)};
        EXPECT_EQ(buffer, c.buffer);
        EXPECT_EQ(buffer_layout(buffer, c.scale_120, c.title_bar), c.layout);
    }
}

// The size asked for first leaves room for a title bar and a panel (64) and side borders (8
// each), counted in buffer pixels, so that the picture's whole scale is the one asked for.
TEST(WaylandScale, TheFirstSizeAskedForLeavesRoomForTheFrameAndAPanel) {
    struct Case {
        Size output;  // logical
        int scale_120;
        bool title_bar;
        Size asked;
        int picture_scale;
    };
    const Case cases[] = {
        {{1920, 1080}, 120, false, {1280, 960}, 2},  {{1280, 1024}, 120, false, {640, 480}, 1},
        {{1600, 1000}, 120, false, {640, 480}, 1},   {{1920, 1080}, 120, true, {1280, 992}, 2},
        {{1920, 1080}, 240, false, {1280, 960}, 4},  {{1280, 720}, 180, false, {854, 640}, 2},
        {{1536, 864}, 150, false, {1024, 768}, 2},   {{1920, 1200}, 360, false, {1494, 1120}, 7},
        {{3840, 2160}, 120, false, {2560, 1920}, 4}, {{0, 0}, 120, false, {640, 480}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output.width) + " x " + std::to_string(c.output.height) + " at " +
                     std::to_string(c.scale_120) + "/120" + (c.title_bar ? " with a bar" : ""));
        const Size asked = opening_size(c.output, c.scale_120, c.title_bar);
        EXPECT_EQ(asked, c.asked);
        const Size buffer{buffer_px(asked.width, c.scale_120), buffer_px(asked.height, c.scale_120)};
        EXPECT_EQ(buffer_layout(buffer, c.scale_120, c.title_bar).picture_scale, c.picture_scale);
    }
}

TEST(WaylandTitleBar, APointHitsTheCloseButtonTheBarOrThePicture) {
    struct Case {
        double x;
        double y;
        BarPart part;
    };
    // A window 640 logical pixels wide: the bar is 32 high, the close button its last 32.
    const Case cases[] = {
        {0, 0, BarPart::bar},        {300, 31.9, BarPart::bar},     {607.9, 10, BarPart::bar},
        {608, 0, BarPart::close},    {639.9, 31.9, BarPart::close}, {620, 32, BarPart::picture},
        {10, 400, BarPart::picture}, {-1, 10, BarPart::picture},    {640, 10, BarPart::picture},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bar_part_at(c.x, c.y, 640), c.part) << "(" << c.x << ", " << c.y << ")";
    }
}

// The bar at 1 and at 2 buffer pixels a logical pixel: the title in the font at that whole
// scale, an X in the close button, and nothing drawn below the bar.
TEST(WaylandTitleBar, TheBarShowsTheTitleAndACrossAtItsScaleAndNothingBelow) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const int width = 320 * scale;
        const int bar = 32 * scale;
        const int height = bar + 4;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0x123456);
        draw_title_bar(pixels, width, width, bar, "QUELFAR");
        const auto at = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        };
        // Below the bar: untouched.
        for (int x = 0; x < width; ++x) ASSERT_EQ(at(x, bar), 0x123456U);
        // The title: 7 glyphs, each 8 x 16 font pixels of `scale` buffer pixels, from (8k, 8k).
        int lit = 0;
        for (int y = 0; y < bar; ++y) {
            for (int x = 0; x < width - bar; ++x) {
                if (at(x, y) == bar_text_colour) {
                    ++lit;
                    EXPECT_GE(x, 8 * scale);
                    EXPECT_LT(x, 8 * scale + 7 * 8 * scale);
                    EXPECT_GE(y, 8 * scale);
                    EXPECT_LT(y, 24 * scale);
                } else {
                    ASSERT_EQ(at(x, y), bar_colour) << x << ", " << y;
                }
            }
        }
        // Whole squares of font pixels: the lit count is a multiple of scale squared.
        EXPECT_GT(lit, 0);
        EXPECT_EQ(lit % (scale * scale), 0);
        // The cross: both diagonals through the button's centre are lit, its corners are not.
        const int button = width - bar;
        EXPECT_EQ(at(button + bar / 4, bar / 4), bar_text_colour);
        EXPECT_EQ(at(button + bar / 2, bar / 2), bar_text_colour);
        EXPECT_EQ(at(button + 3 * bar / 4 - 1, bar / 4), bar_text_colour);
        EXPECT_EQ(at(button + 1, 1), bar_colour);
        EXPECT_EQ(at(width - 1, bar - 1), bar_colour);
    }
}

}  // namespace
}  // namespace quelfar::host::wayland

#else

TEST(WaylandScale, NeedsTheWaylandWindow) { GTEST_SKIP() << "built without Wayland's headers"; }

#endif
