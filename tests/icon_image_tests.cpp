// Tests of the program's icons: the graph found on the lesson's own screen, the crop that keeps
// the graph and leaves the labels out, and every size made from it by whole-number scaling.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "image/icon_image.hpp"
#include "image/lesson_screen.hpp"
#include "platform/machine.hpp"

namespace quelfar::image {
void PrintTo(const GraphBox& box, std::ostream* out) {
    *out << "columns " << box.left_px << "-" << box.right_px << ", rows " << box.top_px << "-" << box.bottom_px;
}
}  // namespace quelfar::image

namespace quelfar::testing {
namespace {

using image::GraphBox;
using image::IconSize;
using image::Rgb;
using image::RgbImage;
using platform::Framebuffer;

constexpr Rgb black{0, 0, 0};
constexpr Rgb white{255, 255, 255};

// The lesson's screen at its key wait.
std::unique_ptr<Framebuffer> lesson_screen() {
    EXPECT_TRUE(image::run_lesson_to_key_wait().waiting);
    return std::make_unique<Framebuffer>(platform::machine().framebuffer);
}

const IconSize& icon_of(int size_px) {
    for (const IconSize& icon : image::icon_sizes) {
        if (icon.size_px == size_px) return icon;
    }
    throw std::out_of_range("no icon of that size");
}

bool lit(const RgbImage& image, int x, int y) { return image.at(x, y) != black; }

TEST(IconGraph, IsTheLessonsFilledRectangle) {
    // Given the lesson's screen: the rectangle's top edge on row 42, its right edge on column 66,
    // the axes on row 62 and column 22, and the labels y=1 and x=2 beside it.
    const std::unique_ptr<Framebuffer> screen = lesson_screen();
    // When the graph is looked for, then its filled rectangle is found, the labels left out.
    EXPECT_EQ(image::find_filled_rectangle(*screen), (GraphBox{22, 42, 66, 62}));
}

TEST(IconGraph, ThereIsNoneOnAScreenWithoutAFilledArea) {
    // Given a screen with only a line on it, then there is no graph, and no icon.
    auto screen = std::make_unique<Framebuffer>();
    for (int x = 100; x < 300; ++x) screen->set_pixel(x, 200, 15);
    EXPECT_EQ(image::find_filled_rectangle(*screen), std::nullopt);
    EXPECT_THROW(image::icon_image(*screen, icon_of(64)), std::invalid_argument);
}

TEST(IconImage, At64PixelsIsTheGraphAtItsOwnScaleWithoutTheLabels) {
    const std::unique_ptr<Framebuffer> screen = lesson_screen();
    // When the 64 px icon is made: the square of screen columns 12-75 and rows 20-83, centred
    // on the rectangle.
    const RgbImage icon = image::icon_image(*screen, icon_of(64));
    ASSERT_EQ(icon.width_px, 64);
    ASSERT_EQ(icon.height_px, 64);
    // Then the y axis (column 22) crosses it from top to bottom, the x axis (row 62) from side
    // to side, and the rectangle (columns 22-66, rows 42-62) is white throughout.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(icon.at(22 - 12, i), white) << "y axis, row " << i;
        EXPECT_EQ(icon.at(i, 62 - 20), white) << "x axis, column " << i;
    }
    for (int y = 42; y <= 62; ++y) {
        for (int x = 22; x <= 66; ++x) ASSERT_EQ(icon.at(x - 12, y - 20), white) << x << "," << y;
    }
    // And every other pixel is black, where the labels stand on the screen (from column 72,
    // rows 33-47 and 65-79) included.
    int other_lit = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool in_graph =
                x == 22 - 12 || y == 62 - 20 || (x >= 22 - 12 && x <= 66 - 12 && y >= 42 - 20 && y <= 62 - 20);
            if (!in_graph && lit(icon, x, y)) ++other_lit;
        }
    }
    EXPECT_EQ(other_lit, 0);
    bool label_on_screen = false;
    for (int y = 33; y <= 47; ++y) {
        for (int x = 72; x <= 75; ++x) label_on_screen = label_on_screen || screen->pixel(x, y) != 0;
    }
    EXPECT_TRUE(label_on_screen) << "the crop should reach a label for this test to mean something";
}

// Every other size against the 64 px icon: larger ones repeat each of its pixels, smaller ones
// light a pixel where any pixel of its block is lit, and 48 px is its middle at the same scale.
TEST(IconImage, EverySizeIsThe64PixelIconScaledByAWholeNumber) {
    const std::unique_ptr<Framebuffer> screen = lesson_screen();
    const RgbImage base = image::icon_image(*screen, icon_of(64));
    for (const IconSize& size : image::icon_sizes) {
        const RgbImage icon = image::icon_image(*screen, size);
        ASSERT_EQ(icon.width_px, size.size_px);
        ASSERT_EQ(icon.height_px, size.size_px);
        ASSERT_EQ(icon.pixels.size(), static_cast<std::size_t>(size.size_px) * static_cast<std::size_t>(size.size_px));
        for (int y = 0; y < size.size_px; ++y) {
            for (int x = 0; x < size.size_px; ++x) {
                if (size.crop_px == 48) {
                    ASSERT_EQ(icon.at(x, y), base.at(x + 8, y + 8)) << "48 px at " << x << "," << y;
                } else if (size.scale_up > 1) {
                    ASSERT_EQ(icon.at(x, y), base.at(x / size.scale_up, y / size.scale_up))
                        << size.size_px << " px at " << x << "," << y;
                } else {
                    bool any_lit = false;
                    for (int dy = 0; dy < size.scale_down; ++dy) {
                        for (int dx = 0; dx < size.scale_down; ++dx) {
                            any_lit = any_lit || lit(base, x * size.scale_down + dx, y * size.scale_down + dy);
                        }
                    }
                    ASSERT_EQ(icon.at(x, y), any_lit ? white : black) << size.size_px << " px at " << x << "," << y;
                }
            }
        }
    }
}

TEST(IconImage, ACropBeyondTheScreenIsBlackThere) {
    // Given a filled square in the screen's top-left corner, with its axes along the edges.
    auto screen = std::make_unique<Framebuffer>();
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) screen->set_pixel(x, y, 14);
    }
    ASSERT_EQ(image::find_filled_rectangle(*screen), (GraphBox{0, 0, 9, 9}));
    // When the 64 px icon is made, its square reaches 28 pixels beyond the left and top edges.
    const RgbImage icon = image::icon_image(*screen, icon_of(64));
    // Then those are black, and the square shows in yellow where it lies.
    const Rgb yellow = image::shown_colour(platform::standard_palette[14]);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(icon.at(i, 27), black);
        EXPECT_EQ(icon.at(27, i), black);
    }
    EXPECT_EQ(icon.at(28, 28), yellow);
    EXPECT_EQ(icon.at(37, 37), yellow);
    EXPECT_EQ(icon.at(38, 38), black);
}

}  // namespace
}  // namespace quelfar::testing
