// The window's icon, kept in host/sdl/window_icon_pixels.hpp, is the package's 64 x 64 icon
// of the lesson as it is drawn now: a change to the lesson or to the icons that leaves the header
// behind fails here (run build/window-icon-header > host/sdl/window_icon_pixels.hpp).
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WINDOW

#include <cstddef>
#include <string>

#include "host/sdl/window_icon_pixels.hpp"
#include "image/icon_image.hpp"
#include "image/lesson_screen.hpp"
#include "image/png_image.hpp"
#include "platform/machine.hpp"

namespace quelfar::host::sdl {
namespace {

TEST(WindowIcon, IsThePackagesIconOfTheLessonAsDrawnNow) {
    const image::LessonAtKeyWait run = image::run_lesson_to_key_wait();
    ASSERT_TRUE(run.waiting);
    const image::RgbImage icon = image::icon_image(platform::machine().framebuffer, image::IconSize{64, 64, 1, 1});
    ASSERT_EQ(icon.width_px, window_icon_px);
    ASSERT_EQ(icon.height_px, window_icon_px);
    int differing = 0;
    for (int y = 0; y < window_icon_px; ++y) {
        const std::string_view row = window_icon_rows[static_cast<std::size_t>(y)];
        ASSERT_EQ(row.size(), static_cast<std::size_t>(window_icon_px)) << "row " << y;
        for (int x = 0; x < window_icon_px; ++x) {
            const image::NearestColour drawn = image::nearest_colour(icon.at(x, y));
            const char expected = "0123456789abcdef"[drawn.index];
            if (row[static_cast<std::size_t>(x)] != expected) ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels of the window's icon differ from the package's icon";
}

}  // namespace
}  // namespace quelfar::host::sdl

#else

TEST(WindowIcon, NeedsTheWindow) { GTEST_SKIP() << "built without SDL2 (apt-get install libsdl2-dev)"; }

#endif
