#include "host/console/console_choice.hpp"

#include <algorithm>
#include <cerrno>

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

void draw_picture(const platform::Framebuffer& framebuffer,
                  const std::array<std::uint32_t, platform::colour_count>& colours, std::uint32_t* pixels, int width,
                  int height, std::size_t pitch_bytes) {
    const PixelRect place = letterbox(width, height);
    const int scale = std::max(1, place.w / platform::screen_width_px);
    const std::size_t pitch = pitch_bytes / sizeof(std::uint32_t);
    const int left = std::clamp(place.x, 0, width);
    const int right = std::clamp(place.x + place.w, left, width);
    const std::uint32_t cleared = colours[framebuffer.cleared_colour() & 0x0F];
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = pixels + static_cast<std::size_t>(y) * pitch;
        const int screen_y = (y - place.y) / scale;
        if (y < place.y || screen_y >= platform::screen_height_px) {
            std::fill(row, row + width, 0U);
            continue;
        }
        std::fill(row, row + left, 0U);
        std::fill(row + right, row + width, 0U);
        // A row nothing was drawn on since the last clear holds the cleared colour: it is not read.
        if (framebuffer.rows_untouched(screen_y, 1)) {
            std::fill(row + left, row + right, cleared);
            continue;
        }
        // Each pixel of the screen's row `scale` times, without a division for each.
        const std::uint8_t* source = framebuffer.pixels().data() +
                                     static_cast<std::size_t>(screen_y) * platform::screen_width_px +
                                     static_cast<std::size_t>((left - place.x) / scale);
        if (scale == 1) {
            for (int x = left; x < right; ++x) row[x] = colours[*source++ & 0x0F];
            continue;
        }
        int repeat = (left - place.x) % scale;
        for (int x = left; x < right; ++x) {
            row[x] = colours[*source & 0x0F];
            if (++repeat == scale) {
                repeat = 0;
                ++source;
            }
        }
    }
}

}  // namespace quelfar::host::console
