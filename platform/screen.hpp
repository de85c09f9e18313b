// The mode-12 screen as the machine keeps it: 640 x 480 pixels of colour indices 0-15.
//
// The framebuffer is the one picture that every host shows. Drawing services write it through
// `set_pixel`; each service that changed it calls `mark_changed` once, so that a host can tell
// with one comparison whether it has something new to present.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace quelfar::platform {

inline constexpr int screen_width_px = 640;
inline constexpr int screen_height_px = 480;
inline constexpr int colour_count = 16;

// One colour of the palette on the 0-63 scale of each primary, as the display's palette takes it.
struct PaletteEntry {
    std::uint8_t red;    // 0-63
    std::uint8_t green;  // 0-63
    std::uint8_t blue;   // 0-63
};

// The 16 colours that colour indices 0-15 show.
using Palette = std::array<PaletteEntry, colour_count>;

// The standard 16-colour palette of EGA and VGA displays, which selecting mode 12 loads.
//                                       red green blue
inline constexpr Palette standard_palette{{
    {0, 0, 0},     //  0 black
    {0, 0, 42},    //  1 blue
    {0, 42, 0},    //  2 green
    {0, 42, 42},   //  3 cyan
    {42, 0, 0},    //  4 red
    {42, 0, 42},   //  5 magenta
    {42, 21, 0},   //  6 brown
    {42, 42, 42},  //  7 light grey
    {21, 21, 21},  //  8 dark grey
    {21, 21, 63},  //  9 light blue
    {21, 63, 21},  // 10 light green
    {21, 63, 63},  // 11 light cyan
    {63, 21, 21},  // 12 light red
    {63, 21, 63},  // 13 light magenta
    {63, 63, 21},  // 14 yellow
    {63, 63, 63},  // 15 white
}};
static_assert(standard_palette.size() == colour_count);

// An 8-bit channel value (0-255) for a 0-63 palette value, as a host shows it.
constexpr std::uint8_t channel_8bit(std::uint8_t value_0_63) {
    return static_cast<std::uint8_t>((value_0_63 * 255 + 31) / 63);
}

// A colour as a host shows it: 8 bits a primary.
struct Rgb {
    std::uint8_t red;    // 0-255
    std::uint8_t green;  // 0-255
    std::uint8_t blue;   // 0-255
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

// The colour in which every host shows palette entry `entry`: each primary scaled to 8 bits by
// channel_8bit. Each host packs it in its own pixel format (SDL's ARGB, the canvas's RGBA, GDI's
// BGR, PNG's RGB).
constexpr Rgb shown_colour(PaletteEntry entry) {
    return Rgb{channel_8bit(entry.red), channel_8bit(entry.green), channel_8bit(entry.blue)};
}
static_assert(shown_colour(standard_palette[6]) == Rgb{170, 85, 0}, "brown");
static_assert(shown_colour(standard_palette[15]) == Rgb{255, 255, 255}, "white");

class Framebuffer {
public:
    using Pixels = std::array<std::uint8_t, static_cast<std::size_t>(screen_width_px) * screen_height_px>;

    // Every pixel colour 0.
    Framebuffer() : pixels_{} {}
    // For the one framebuffer of static storage duration, whose memory is zero before any
    // constructor runs: every pixel is colour 0 without a byte written, so that no page of the
    // third of a megabyte is touched before something is drawn on it.
    struct InZeroedStorage {};
    explicit Framebuffer(InZeroedStorage) {}

    // The colour index at (x, y); both must lie on the screen.
    std::uint8_t pixel(int x, int y) const { return pixels_[index(x, y)]; }
    // Replaces the colour index at (x, y); both must lie on the screen, colour 0-15.
    void set_pixel(int x, int y, std::uint8_t colour) {
        drawn_rows_[static_cast<std::size_t>(y) / 64] |= std::uint64_t{1} << (y % 64);
        pixels_[index(x, y)] = colour;
    }
    // Every pixel takes `colour`. Pixels that all hold it already are not written again, so that
    // clearing a framebuffer never drawn on to black touches none of its memory.
    void clear(std::uint8_t colour) {
        if (!untouched() || cleared_colour_ != colour) {
            pixels_.fill(colour);
            cleared_colour_ = colour;
            drawn_rows_ = {};
            all_drawn_ = false;
        }
        mark_changed();
    }
    // Called once by each operation that changed pixels.
    void mark_changed() { ++generation_; }
    // Grows by at least one whenever the picture may have changed.
    std::uint64_t generation() const { return generation_; }

    // What is known without reading a pixel: whether each of the `count` pixel rows from row `y`
    // still holds the colour of the last clear (colour 0 at the start) in every pixel, nothing
    // having been drawn on it since. False means only that something may have been.
    bool rows_untouched(int y, int count) const {
        if (all_drawn_) return false;
        for (int row = y; row < y + count; ++row) {
            if ((drawn_rows_[static_cast<std::size_t>(row) / 64] >> (row % 64) & 1U) != 0) return false;
        }
        return true;
    }
    // The colour that the last clear gave every pixel.
    std::uint8_t cleared_colour() const { return cleared_colour_; }

    // The whole picture, to read.
    const Pixels& pixels() const { return pixels_; }
    // The whole picture, to draw on anywhere: every row counts as drawn on from here until the
    // next clear. Drawing on some rows only goes through rows(), which records just those.
    Pixels& drawable_pixels() {
        all_drawn_ = true;
        return pixels_;
    }
    // For drawing on the `count` pixel rows from row `y` only: the first pixel of row `y`.
    std::uint8_t* rows(int y, int count) {
        note_drawn(y, count);
        return pixels_.data() + index(0, y);
    }

private:
    static std::size_t index(int x, int y) {
        return static_cast<std::size_t>(y) * screen_width_px + static_cast<std::size_t>(x);
    }
    bool untouched() const {
        if (all_drawn_) return false;
        for (const std::uint64_t rows : drawn_rows_) {
            if (rows != 0) return false;
        }
        return true;
    }
    // Rows y .. y + count - 1 as drawn on: a word of the record at a time, so that a cell's 16
    // rows cost a step or two. One copy for every caller, not one in each.
    [[gnu::noinline]] void note_drawn(int y, int count) {
        for (int row = y, end = y + count; row < end;) {
            const int bit = row % 64;
            const int n = std::min(end - row, 64 - bit);
            const std::uint64_t run = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1);
            drawn_rows_[static_cast<std::size_t>(row) / 64] |= run << bit;
            row += n;
        }
    }

    Pixels pixels_;                                                         // row-major, top row first
    std::uint64_t generation_{};                                            // see generation()
    std::array<std::uint64_t, (screen_height_px + 63) / 64> drawn_rows_{};  // bit y: row y drawn on
    bool all_drawn_{false};                                                 // drawn on anywhere since the last clear
    std::uint8_t cleared_colour_{0};                                        // see cleared_colour()
};

}  // namespace quelfar::platform
