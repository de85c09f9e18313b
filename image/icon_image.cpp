/*
 * Flood fill sorts the lit pixels of the framebuffer into connected sets, and the largest becomes
 * a mask with one flag per screen pixel. A second scan of that mask finds the filled box. The icon
 * routine builds the mask once and uses it twice, to place the crop and to blank pixels outside
 * the graph, so both steps agree on what the graph is.
 */
#include "image/icon_image.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quelfar::image {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr std::size_t pixel_count = static_cast<std::size_t>(screen_width_px) * screen_height_px;

// Row-major index: (3, 2) gives 2 * 640 + 3 = 1283. A negative coordinate would wrap to a huge
// value, so neighbours go through on_screen first.
std::size_t index_of(int x, int y) {
    return static_cast<std::size_t>(y) * screen_width_px + static_cast<std::size_t>(x);
}

bool on_screen(int x, int y) { return x >= 0 && x < screen_width_px && y >= 0 && y < screen_height_px; }

// For each pixel, whether it belongs to the largest 8-connected set of lit (non-zero) pixels.
// Of two sets of one size, the one met first in row order wins.
std::vector<bool> largest_lit_set(const Framebuffer& framebuffer) {
    // -1 means no set yet; it also serves as the visited mark of the fill.
    std::vector<int> set_of(pixel_count, -1);
    int best_set = -1;
    std::size_t best_size = 0;
    std::vector<std::size_t> pending;
    int next_set = 0;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            if (framebuffer.pixel(x, y) == 0 || set_of[index_of(x, y)] >= 0) continue;
            const int set = next_set++;
            std::size_t size = 0;
            set_of[index_of(x, y)] = set;
            // An explicit stack instead of recursion, as a set can span much of the screen.
            pending.assign(1, index_of(x, y));
            while (!pending.empty()) {
                const std::size_t at = pending.back();
                pending.pop_back();
                ++size;
                // Undoes index_of: 1283 % 640 = 3 and 1283 / 640 = 2.
                const int px = static_cast<int>(at % screen_width_px);
                const int py = static_cast<int>(at / screen_width_px);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx;
                        const int ny = py + dy;
                        if (!on_screen(nx, ny) || framebuffer.pixel(nx, ny) == 0) continue;
                        if (set_of[index_of(nx, ny)] >= 0) continue;
                        // Marked when pushed, not when popped, so a pixel with several lit
                        // neighbours enters the stack once and is counted once in size.
                        set_of[index_of(nx, ny)] = set;
                        pending.push_back(index_of(nx, ny));
                    }
                }
            }
            // Strictly greater, so a later set of equal size does not replace the first.
            if (size > best_size) {
                best_size = size;
                best_set = set;
            }
        }
    }
    std::vector<bool> in_graph(pixel_count, false);
    // On a blank screen best_set and all of set_of are -1; without the first test every pixel
    // would count as graph.
    for (std::size_t i = 0; i < pixel_count; ++i) in_graph[i] = best_set >= 0 && set_of[i] == best_set;
    return in_graph;
}

std::optional<GraphBox> filled_box(const std::vector<bool>& in_graph) {
    // Off-screen neighbours count as unlit, so a pixel on the screen's edge is never filled.
    const auto lit = [&in_graph](int x, int y) { return on_screen(x, y) && in_graph[index_of(x, y)]; };
    std::optional<GraphBox> box;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            bool filled = true;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) filled = filled && lit(x + dx, y + dy);
            }
            if (!filled) continue;
            if (!box) {
                box = GraphBox{x, y, x, y};
                continue;
            }
            box->left_px = std::min(box->left_px, x);
            box->top_px = std::min(box->top_px, y);
            box->right_px = std::max(box->right_px, x);
            box->bottom_px = std::max(box->bottom_px, y);
        }
    }
    // A filled pixel has its whole ring of neighbours lit, so the true edge lies one pixel further
    // out: filled columns 101 to 299 give a box from 100 to 300. The grown box stays on screen.
    if (box) *box = GraphBox{box->left_px - 1, box->top_px - 1, box->right_px + 1, box->bottom_px + 1};
    return box;
}

}  // namespace

std::optional<GraphBox> find_filled_rectangle(const Framebuffer& framebuffer) {
    return filled_box(largest_lit_set(framebuffer));
}

RgbImage icon_image(const Framebuffer& framebuffer, const IconSize& icon, const Palette& palette) {
    const std::vector<bool> in_graph = largest_lit_set(framebuffer);
    const std::optional<GraphBox> box = filled_box(in_graph);
    if (!box) throw std::invalid_argument("icon_image: the screen holds no graph");

    // The crop's top-left screen pixel: the square centred on the rectangle.
    const int crop_left = (box->left_px + box->right_px) / 2 - icon.crop_px / 2;
    // Halves round down: edges 100 and 301 have their centre at 200, and a 64-pixel crop then
    // starts at 168 and ends at 231.
    const int crop_top = (box->top_px + box->bottom_px) / 2 - icon.crop_px / 2;
    const auto graph_colour = [&](int x, int y) -> std::uint8_t {
        if (!on_screen(x, y) || !in_graph[index_of(x, y)]) return 0;
        // Capped at the last colour, so that the palette lookup below stays in range.
        return std::min<std::uint8_t>(framebuffer.pixel(x, y), platform::colour_count - 1);
    };

    RgbImage image;
    image.width_px = icon.size_px;
    image.height_px = icon.size_px;
    image.pixels.reserve(static_cast<std::size_t>(icon.size_px) * static_cast<std::size_t>(icon.size_px));
    for (int row = 0; row < icon.size_px; ++row) {
        for (int column = 0; column < icon.size_px; ++column) {
            // The block of screen pixels that this icon pixel shows; its highest colour index wins.
            const int block_left = crop_left + column * icon.scale_down / icon.scale_up;
            // Multiplying before dividing keeps the repeats even: at 4 up, rows 0 to 3 show screen
            // row 0 of the crop and row 255 shows row 63. At 4 down, row 15 starts at 60 and its
            // block ends at 63.
            const int block_top = crop_top + row * icon.scale_down / icon.scale_up;
            std::uint8_t colour = 0;
            for (int dy = 0; dy < icon.scale_down; ++dy) {
                for (int dx = 0; dx < icon.scale_down; ++dx) {
                    colour = std::max(colour, graph_colour(block_left + dx, block_top + dy));
                }
            }
            image.pixels.push_back(shown_colour(palette[colour]));
        }
    }
    return image;
}

}  // namespace quelfar::image
