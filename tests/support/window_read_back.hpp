// A screenshot of the window read back as the 640 x 480 screen: the window end-to-end tests' one
// reading of what a person sees, under X11 and Wayland alike.
#pragma once

#include <string>

#include "image/png_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::testing {

// What a screenshot shows, read back as a screen.
struct ReadBack {
    platform::Framebuffer screen{};
    std::string problem;  // empty when the picture is the screen at the expected place and scale
};

// Reads `shot` as the screen at `scale` with its top-left corner at (left, top): every block of
// scale x scale pixels must be one colour of the standard palette, and everything around the
// screen black.
ReadBack read_back(const image::RgbImage& shot, int scale, int left, int top);

// The same at the largest whole scale that the shot's size allows, centred: what the window
// shows at any size.
ReadBack read_back_centred(const image::RgbImage& shot, int& scale);

}  // namespace quelfar::testing
