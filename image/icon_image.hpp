// The program's icons, made from the lesson's own screen.
//
// The icon is the lesson's graph: the filled rectangle with its two axes, as the framebuffer holds
// it once the lesson has drawn its screen. The graph is found in the framebuffer, not assumed:
// it is the largest set of lit pixels that touch one another (8-connected), and its filled
// rectangle is the box of those pixels whose eight neighbours are all lit, grown by one pixel
// (where two lines cross, a pixel has four lit neighbours but not eight).
// Each icon is a square crop of the screen centred on that rectangle, in which only the graph's
// pixels are kept (the labels beside it are left out), scaled by a whole number: up by repeating
// each pixel, down by showing a block lit when any of its pixels is lit, so that one-pixel lines
// stay.
//
//   std::optional<GraphBox> find_filled_rectangle(framebuffer)  the rectangle, if there is a graph
//   RgbImage icon_image(framebuffer, icon)                      one icon; needs a graph
#pragma once

#include <array>
#include <optional>

#include "image/png_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::image {

// How an icon of the hicolor theme is made: a square of `crop_px` screen pixels, multiplied by
// `scale_up` and divided by `scale_down`.
struct IconSize {
    int size_px;     // the icon's width and height
    int crop_px;     // the side of the screen square it shows
    int scale_up;    // each screen pixel becomes scale_up x scale_up icon pixels
    int scale_down;  // each scale_down x scale_down block of screen pixels becomes one icon pixel
};

// The sizes the package installs. Every size is its crop scaled by a whole number.
// clang-format off
//                                              size crop   up down
inline constexpr std::array<IconSize, 6> icon_sizes{{
    {  16,  64,  1,  4},
    {  32,  64,  1,  2},
    {  48,  48,  1,  1},
    {  64,  64,  1,  1},
    { 128,  64,  2,  1},
    { 256,  64,  4,  1},
}};
// clang-format on
static_assert(icon_sizes.size() == 6);
static_assert([] {
    for (const IconSize& icon : icon_sizes) {
        if (icon.crop_px * icon.scale_up != icon.size_px * icon.scale_down) return false;
        if (icon.crop_px % icon.scale_down != 0) return false;
    }
    return true;
}());

// A box of screen pixels, its edges included.
struct GraphBox {
    int left_px, top_px, right_px, bottom_px;
    friend constexpr bool operator==(GraphBox, GraphBox) = default;
};

// The graph's filled rectangle, or nothing when the screen holds no lit pixel with eight lit
// neighbours in its largest connected set.
std::optional<GraphBox> find_filled_rectangle(const platform::Framebuffer& framebuffer);

// The icon `icon` of the graph on `framebuffer`, each colour index shown in `palette`. The
// screen must hold a graph (find_filled_rectangle gives a box); pixels of the crop beyond the
// screen are black.
RgbImage icon_image(const platform::Framebuffer& framebuffer, const IconSize& icon,
                    const Palette& palette = platform::standard_palette);

}  // namespace quelfar::image
