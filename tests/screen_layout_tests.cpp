// Where the 640 x 480 screen goes on a display of any size: the whole scale, the window with its
// frame, the letterbox (host/common/screen_layout, which every back-end with a display uses).
#include <gtest/gtest.h>

#include <vector>

#include "host/common/screen_layout.hpp"

namespace quelfar::host {
namespace {

TEST(ScreenLayout, TheScaleIsTheLargestWholeNumberThatFits) {
    struct ScaleCase {
        int width_px;
        int height_px;
        int expected;
    };
    const std::vector<ScaleCase> cases{
        {640, 480, 1},  {1279, 959, 1}, {1280, 960, 2}, {1920, 1080, 2}, {2560, 1440, 3}, {3840, 2160, 4},
        {1280, 480, 1}, {640, 960, 1},  {800, 600, 1},  {320, 200, 1},   {0, 0, 1},
    };
    for (const ScaleCase& c : cases) {
        EXPECT_EQ(integer_scale(c.width_px, c.height_px), c.expected) << c.width_px << " x " << c.height_px;
    }
}

TEST(ScreenLayout, TheWindowAndItsFrameFitTheUsableArea) {
    struct FrameCase {
        int usable_w_px;
        int usable_h_px;
        int frame_w_px;
        int frame_h_px;
        int expected;
    };
    const std::vector<FrameCase> cases{
        {2560, 1440, 0, 0, 3},   // no window manager: the whole height
        {2560, 1440, 2, 25, 2},  // a title bar: 1440 + 25 no longer fits
        {2560, 1415, 0, 0, 2},   // a panel takes 25 px of the usable area
        {1400, 970, 2, 25, 1},   // 960 + 25 > 970
        {1400, 985, 2, 25, 2},   // exactly fits
        {1922, 1440, 2, 0, 3},   // borders only, exactly
        {1921, 1440, 2, 0, 2},   // one pixel short across
        {640, 480, 2, 25, 1},    // too small for even 1x: 1x still
        {1280, 960, -5, -5, 2},  // a frame said to be negative counts as none
    };
    for (const FrameCase& c : cases) {
        EXPECT_EQ(framed_scale(c.usable_w_px, c.usable_h_px, c.frame_w_px, c.frame_h_px), c.expected)
            << c.usable_w_px << " x " << c.usable_h_px << " with a frame of " << c.frame_w_px << " x " << c.frame_h_px;
    }
}

TEST(ScreenLayout, TheScreenIsCentredWithABlackBorder) {
    struct PlaceCase {
        int width_px;
        int height_px;
        PixelRect expected;
    };
    const std::vector<PlaceCase> cases{
        {1280, 960, {0, 0, 1280, 960}},      // exactly 2x
        {1500, 1100, {110, 70, 1280, 960}},  // 2x with a border on every side
        {1920, 1080, {320, 60, 1280, 960}},  // a 16:9 desktop in fullscreen
        {1281, 961, {0, 0, 1280, 960}},      // an odd pixel left over goes right and down
        {700, 2000, {30, 760, 640, 480}},    // tall and narrow: 1x
        {600, 400, {0, 0, 640, 480}},        // too small: the top-left part at 1x
    };
    for (const PlaceCase& c : cases) {
        EXPECT_EQ(letterbox(c.width_px, c.height_px), c.expected) << c.width_px << " x " << c.height_px;
    }
}

}  // namespace
}  // namespace quelfar::host
