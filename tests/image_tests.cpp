// Tests of the screen pictures: the palette colours, PNG files that read back as written, the
// difference picture and the screen comparison's failure report.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "image/png_image.hpp"
#include "platform/screen.hpp"
#include "tests/support/screen_compare.hpp"

namespace quelfar::testing {
namespace {

using image::Rgb;
using platform::Framebuffer;

// A screen with a band of every colour index, 40 columns wide each.
std::unique_ptr<Framebuffer> colour_bands() {
    auto fb = std::make_unique<Framebuffer>();
    for (int y = 0; y < platform::screen_height_px; ++y) {
        // The 640 columns make 16 bands: x = 39 still gives index 0, x = 40 gives 1 and x = 639
        // gives 15, so no value goes past the palette's last index.
        for (int x = 0; x < platform::screen_width_px; ++x) fb->set_pixel(x, y, static_cast<std::uint8_t>(x / 40));
    }
    return fb;
}

// The folder outlives the run and nothing here empties it, so a test that needs a file to be
// absent must use a name that no test writes. A failed creation is not reported here; it shows up
// when a picture is written.
std::filesystem::path scratch_folder() {
    std::filesystem::path folder = std::filesystem::path(QUELFAR_BINARY_DIR) / "image-tests";
    std::error_code ignored;  // another test process may make it at the same moment
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

TEST(ScreenImage, ShowsEachIndexInItsStandardColour) {
    const image::RgbImage picture = image::screen_image(*colour_bands());
    ASSERT_EQ(picture.width_px, 640);
    ASSERT_EQ(picture.height_px, 480);
    // On the 0-63 scale 42 is two thirds and 21 one third of full intensity.
    const struct {
        int index;
        Rgb shown;
    } cases[] = {
        {0, {0, 0, 0}},    {1, {0, 0, 170}},   {6, {170, 85, 0}},    {7, {170, 170, 170}},
        {8, {85, 85, 85}}, {9, {85, 85, 255}}, {14, {255, 255, 85}}, {15, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        // Column index * 40 + 7 falls inside the band, for example 607 in 600-639 for index 15.
        // Each row holds the same bands, so the row does not matter.
        EXPECT_EQ(picture.at(c.index * 40 + 7, 300), c.shown) << "index " << c.index;
    }
}

TEST(Png, ReadsBackExactlyAsWritten) {
    const image::RgbImage picture = image::screen_image(*colour_bands());
    const std::filesystem::path file = scratch_folder() / "bands.png";
    std::string error;
    ASSERT_TRUE(image::write_png(file, picture, error)) << error;

    const std::optional<image::RgbImage> back = image::read_png(file, error);
    ASSERT_TRUE(back.has_value()) << error;
    // Compares size and pixels as one bool, so a failure does not print the pictures.
    EXPECT_TRUE(*back == picture);
}

TEST(Png, FailuresSayWhy) {
    std::string error;
    const image::RgbImage picture = image::screen_image(Framebuffer{});
    // The parent folder is never made, so the file cannot be opened, and the error has to name the
    // path.
    EXPECT_FALSE(image::write_png(scratch_folder() / "no-such-folder" / "x.png", picture, error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;

    // Emptied before each call, so that the text checked afterwards can only come from that call.
    error.clear();
    EXPECT_FALSE(image::read_png(scratch_folder() / "missing.png", error).has_value());
    EXPECT_NE(error, "");

    error.clear();
    image::RgbImage broken = picture;
    // Leaves 307199 pixels for a picture that still claims 640 x 480 = 307200.
    broken.pixels.pop_back();
    EXPECT_FALSE(image::write_png(scratch_folder() / "broken.png", broken, error));
    EXPECT_NE(error, "");
}

TEST(DifferenceImage, MarksDifferingPixelsOnADimmedScreen) {
    auto expected = std::make_unique<Framebuffer>();
    expected->set_pixel(10, 10, 15);
    auto actual = std::make_unique<Framebuffer>(*expected);
    // The only pixel that differs: (10, 10) is 15 on both screens.
    actual->set_pixel(300, 200, 15);
    actual->set_pixel(10, 10, 15);

    const image::RgbImage difference = image::difference_image(*actual, *expected);

    EXPECT_EQ(difference.at(300, 200), image::difference_marker);
    // A quarter of 255 in whole numbers is 63.
    EXPECT_EQ(difference.at(10, 10), (Rgb{63, 63, 63})) << "white at a quarter";
    EXPECT_EQ(difference.at(0, 0), (Rgb{0, 0, 0}));
}

TEST(ScreensMatch, AFailureWritesThePicturesAndSaysWhere) {
    auto expected = std::make_unique<Framebuffer>();
    auto actual = std::make_unique<Framebuffer>();
    EXPECT_TRUE(screens_match(*actual, *expected, "image_tests.same"));

    actual->set_pixel(5, 7, 4);
    // With (5, 7) this spans the box x 5-20, y 7-9. The first point is lower in both coordinates,
    // so it comes first whether the screen is scanned by rows or by columns.
    actual->set_pixel(20, 9, 4);
    const std::filesystem::path folder = screen_diff_folder("image_tests.differ");
    // Must come before the comparison: pictures left by an earlier run would otherwise satisfy the
    // reads below.
    std::filesystem::remove_all(folder);

    const ::testing::AssertionResult result = screens_match(*actual, *expected, "image_tests.differ");

    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("differ in 2 pixels, the first at (5, 7)"), std::string::npos) << message;
    EXPECT_NE(message.find("x 5-20, y 7-9"), std::string::npos) << message;
    EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
    std::string error;
    for (const char* name : {"actual.png", "expected.png", "difference.png"}) {
        const std::optional<image::RgbImage> picture = image::read_png(folder / name, error);
        ASSERT_TRUE(picture.has_value()) << error;
        EXPECT_EQ(picture->width_px, 640);
    }
    // The loop has already read these files and ends the test if one fails, so the results are
    // dereferenced unchecked. Index 4 shows as (170, 0, 0).
    EXPECT_EQ(image::read_png(folder / "actual.png", error)->at(5, 7), (Rgb{170, 0, 0}));
    EXPECT_EQ(image::read_png(folder / "difference.png", error)->at(20, 9), image::difference_marker);
}

}  // namespace
}  // namespace quelfar::testing
