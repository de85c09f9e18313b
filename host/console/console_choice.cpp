#include "host/console/console_choice.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/common/screen_layout.hpp"

namespace quelfar::host::console {

ConsoleWay console_way(const ConsoleFacts& facts) {
    if (!facts.vt) return ConsoleWay::not_a_vt;
    if (facts.active_vt != *facts.vt) return ConsoleWay::not_active;
    if (!facts.card_exists) return facts.framebuffer_device ? ConsoleWay::fbdev : ConsoleWay::no_display;
    if (facts.card_open_error == EACCES || facts.card_open_error == EPERM) return ConsoleWay::no_access;
    if (facts.card_open_error != 0) return ConsoleWay::no_display;
    if (!facts.master) return ConsoleWay::master_held;
    if (!facts.display_found) return ConsoleWay::no_display;
    return ConsoleWay::kms;
}

std::optional<std::size_t> choose_mode(std::span<const OfferedMode> offered, std::optional<ModeSize> current) {
    const auto first = [&](auto matches) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < offered.size(); ++i) {
            if (matches(offered[i])) return i;
        }
        return std::nullopt;
    };
    constexpr ModeSize lesson_mode{platform::screen_width_px, platform::screen_height_px};
    if (auto vga = first([&](const OfferedMode& m) { return m.size == lesson_mode; })) return vga;
    if (current) {
        if (auto in_force = first([&](const OfferedMode& m) { return m.size == *current; })) return in_force;
    }
    if (auto preferred = first([](const OfferedMode& m) { return m.preferred; })) return preferred;
    if (offered.empty()) return std::nullopt;
    return 0;
}

std::array<std::uint32_t, platform::colour_count> xrgb_palette(const platform::Palette& palette) {
    std::array<std::uint32_t, platform::colour_count> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const platform::Rgb rgb = platform::shown_colour(palette[i]);
        colours[i] = (std::uint32_t{rgb.red} << 16) | (std::uint32_t{rgb.green} << 8) | rgb.blue;
    }
    return colours;
}

namespace {

// `count` pixels of the screen's row from `source`, each `scale` times into `out`. Eight pixels of
// one colour, most of a picture with text on a plain ground, go as one fill, two pixels a store.
// At 1x (the lesson's own mode) the scale is a constant, and the loops are unrolled.
template <int fixed_scale>
void convert_row(const std::uint8_t* source, int count, [[maybe_unused]] int any_scale,
                 const std::array<std::uint32_t, platform::colour_count>& colours, std::uint32_t* out) {
    const int scale = fixed_scale > 0 ? fixed_scale : any_scale;
    constexpr int chunk = 8;
    constexpr std::uint64_t every_byte = 0x0101010101010101U;
    int at = 0;
    for (; at + chunk <= count; at += chunk) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, source + at, sizeof eight);
        if (eight == (eight & 0xFFU) * every_byte) {
            const std::uint64_t colour = colours[eight & 0x0FU];
            const std::uint64_t two = colour | colour << 32;
            for (int pair = 0; pair < chunk * scale / 2; ++pair) std::memcpy(out + 2 * pair, &two, sizeof two);
            out += chunk * scale;
            continue;
        }
        for (int i = 0; i < chunk; ++i) out = std::fill_n(out, scale, colours[source[at + i] & 0x0FU]);
    }
    for (; at < count; ++at) out = std::fill_n(out, scale, colours[source[at] & 0x0FU]);
}

}  // namespace

void draw_picture(const platform::Framebuffer& framebuffer,
                  const std::array<std::uint32_t, platform::colour_count>& colours, std::uint32_t* pixels, int width,
                  int height, std::size_t pitch_bytes) {
    const PixelRect place = letterbox(width, height);
    const int scale = std::max(1, place.w / platform::screen_width_px);
    const std::size_t pitch = pitch_bytes / sizeof(std::uint32_t);
    // The picture whole within the buffer, or (a buffer narrower than the screen, at 1x) its left
    // part: `shown` pixels of each of the screen's rows.
    const int left = std::min(place.x, width);
    const int right = std::min(place.x + place.w, width);
    const int shown = (right - left) / scale;
    // Each row is made in memory, black round the picture, and copied into the buffer whole: a
    // row of the cleared colour made once, and each of the screen's rows once for its `scale`
    // copies. The buffer is written only, never read.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(std::uint32_t);
    std::vector<std::uint32_t> cleared_row(static_cast<std::size_t>(width), 0U);
    std::fill(cleared_row.begin() + left, cleared_row.begin() + right, colours[framebuffer.cleared_colour() & 0x0F]);
    std::vector<std::uint32_t> drawn_row(static_cast<std::size_t>(width), 0U);
    int made = -1;  // the screen's row that drawn_row holds
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = pixels + static_cast<std::size_t>(y) * pitch;
        const int screen_y = (y - place.y) / scale;
        if (y < place.y || screen_y >= platform::screen_height_px) {
            std::memset(row, 0, row_bytes);
        } else if (framebuffer.rows_untouched(screen_y, 1)) {
            // Nothing was drawn on it since the last clear: it holds the cleared colour.
            std::memcpy(row, cleared_row.data(), row_bytes);
        } else {
            if (made != screen_y) {
                const std::uint8_t* source =
                    framebuffer.pixels().data() + static_cast<std::size_t>(screen_y) * platform::screen_width_px;
                if (scale == 1) {
                    convert_row<1>(source, shown, scale, colours, drawn_row.data() + left);
                } else {
                    convert_row<0>(source, shown, scale, colours, drawn_row.data() + left);
                }
                made = screen_y;
            }
            std::memcpy(row, drawn_row.data(), row_bytes);
        }
    }
}

}  // namespace quelfar::host::console
