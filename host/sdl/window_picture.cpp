/*
 * Turns a framebuffer of colour indices into pixels in an SDL window, by one of two paths that
 * make chooses: an 8-bit surface blitted to the window surface, or a renderer with a texture. From
 * then on a non-null indexed_ means the surface path. upload only changes the stored picture;
 * render scales it, draws it with its black bars and shows it, so a new frame needs upload first
 * and render after. redraw takes a shorter way when the window surface still holds the last
 * drawing. The icon is built separately and shares only the colour packing.
 */
#include "host/sdl/window_picture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/common/screen_layout.hpp"
#include "host/sdl/window_icon_pixels.hpp"

namespace quelfar::host::sdl {

using platform::screen_height_px;
using platform::screen_width_px;

namespace {

// `colour` as an opaque pixel of SDL_PIXELFORMAT_ARGB8888 (the texture's and the icon's).
constexpr std::uint32_t opaque_argb(platform::Rgb colour) {
    // Red 0x12, green 0x34 and blue 0x56 give 0xFF123456. The channels are widened before the
    // shift so that no bits are lost.
    return 0xFF000000U | static_cast<std::uint32_t>(colour.red) << 16U |
           static_cast<std::uint32_t>(colour.green) << 8U | static_cast<std::uint32_t>(colour.blue);
}

}  // namespace

bool WindowPicture::make(SDL_Window* window) {
    window_ = window;
    indexed_ = sdl_.SDL_CreateRGBSurfaceWithFormat(0, screen_width_px, screen_height_px, 8, SDL_PIXELFORMAT_INDEX8);
    // Asking for the window surface here tests whether the window can have one. If not, the 8-bit
    // surface is dropped and nulled, because the other methods would otherwise take the surface
    // path.
    if (indexed_ != nullptr && sdl_.SDL_GetWindowSurface(window_) == nullptr) {
        sdl_.SDL_FreeSurface(indexed_);
        indexed_ = nullptr;
    }
    if (indexed_ != nullptr) return true;
    // Also reached when the 8-bit surface itself could not be created.
    renderer_ = sdl_.SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ != nullptr) {
        texture_ = sdl_.SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          screen_width_px, screen_height_px);
    }
    // A null texture covers a failed renderer too; release then destroys whichever of the two
    // exists.
    if (texture_ == nullptr) {
        release(false);
        return false;
    }
    // Sized once, because upload writes by index and never grows it.
    argb_.resize(static_cast<std::size_t>(screen_width_px) * screen_height_px);
    return true;
}

void WindowPicture::release(bool display_gone) {
    if (!display_gone) {
        // The texture goes before its renderer: destroying a renderer frees its textures, so the
        // other order would destroy this one twice.
        if (texture_ != nullptr) sdl_.SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) sdl_.SDL_DestroyRenderer(renderer_);
        if (indexed_ != nullptr) sdl_.SDL_FreeSurface(indexed_);
        if (direct_ != nullptr) sdl_.SDL_FreeSurface(direct_);
    }
    // With every pointer null, a second release finds nothing to free and render draws nothing.
    texture_ = nullptr;
    renderer_ = nullptr;
    indexed_ = nullptr;
    direct_ = nullptr;
    drawn_surface_ = nullptr;
    window_ = nullptr;
}

double WindowPicture::pixels_per_unit() const {
    int window_w = 0;
    int window_h = 0;
    sdl_.SDL_GetWindowSize(window_, &window_w, &window_h);
    // Starting from the window's own size makes the ratio 1.0 when neither source below gives a
    // size.
    int output_w_px = window_w;
    int output_h_px = window_h;
    if (renderer_ != nullptr) {
        sdl_.SDL_GetRendererOutputSize(renderer_, &output_w_px, &output_h_px);
    } else if (const SDL_Surface* surface = sdl_.SDL_GetWindowSurface(window_)) {
        output_w_px = surface->w;
    }
    // The widths alone decide: 2560 output pixels across 1280 window units give 2.0. A zero width
    // gives 1.0 instead of a division by zero.
    return window_w > 0 && output_w_px > 0 ? static_cast<double>(output_w_px) / window_w : 1.0;
}

void WindowPicture::upload(const platform::Framebuffer& framebuffer, const platform::Palette& palette) {
    const auto& pixels = framebuffer.pixels();
    if (indexed_ != nullptr) {
        std::array<SDL_Color, platform::colour_count> colours{};
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const platform::Rgb shown = platform::shown_colour(palette[i]);
            colours[i] = SDL_Color{shown.red, shown.green, shown.blue, 255};
        }
        // The colours go into the surface's own palette, where both the SDL blits and draw_scaled
        // look them up.
        sdl_.SDL_SetPaletteColors(indexed_->format->palette, colours.data(), 0, platform::colour_count);
        auto* rows = static_cast<std::uint8_t*>(indexed_->pixels);
        for (int y = 0; y < screen_height_px; ++y) {
            const std::size_t from = static_cast<std::size_t>(y) * screen_width_px;
            // Surface rows are pitch bytes apart, which may be more than the width, while
            // framebuffer rows follow each other without a gap.
            std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(y) * indexed_->pitch;
            for (int x = 0; x < screen_width_px; ++x) row[x] = pixels[from + static_cast<std::size_t>(x)] & 0x0FU;
        }
    } else {
        std::array<std::uint32_t, platform::colour_count> argb_of{};
        // The palette is converted once per upload, so each pixel costs only a masked table
        // lookup.
        for (std::size_t i = 0; i < palette.size(); ++i) argb_of[i] = opaque_argb(platform::shown_colour(palette[i]));
        for (std::size_t i = 0; i < pixels.size(); ++i) argb_[i] = argb_of[pixels[i] & 0x0FU];
        // The row length is in bytes: 640 pixels of 4 bytes are 2560.
        sdl_.SDL_UpdateTexture(texture_, nullptr, argb_.data(), screen_width_px * 4);
    }
    generation_ = framebuffer.generation();
}

void WindowPicture::render() {
    if (indexed_ != nullptr) {
        render_surface();
    } else if (texture_ != nullptr) {
        render_texture();
    }
}

void WindowPicture::render_surface() {
    // The window surface is made again by SDL after every size change.
    SDL_Surface* target = sdl_.SDL_GetWindowSurface(window_);
    if (target == nullptr) return;
    // A 1920 x 1080 surface fits scale 2, since 1080 / 480 is below 3: the picture is 1280 x 960
    // at (320, 60), with bars 320 wide at the sides and 60 high above and below.
    const PixelRect place = letterbox(target->w, target->h);
    // Not const, because SDL's blits write the clipped rectangle back into it.
    SDL_Rect where{place.x, place.y, place.w, place.h};
    // Only the bars round the picture are cleared: the picture covers the rest, and a fresh
    // window surface is written once instead of twice.
    const std::array<SDL_Rect, 4> bars{{
        {0, 0, target->w, place.y},                                            // above
        {0, place.y + place.h, target->w, target->h - place.y - place.h},      // below
        {0, place.y, place.x, place.h},                                        // left
        {place.x + place.w, place.y, target->w - place.x - place.w, place.h},  // right
    }};
    for (const SDL_Rect& bar : bars) {
        if (bar.w > 0 && bar.h > 0) sdl_.SDL_FillRect(target, &bar, 0);
    }
    // At 1x one blit does it all, turning indices into window pixels through the palette.
    if (place.w == screen_width_px) {
        sdl_.SDL_UpperBlit(indexed_, nullptr, target, &where);
    } else if (!draw_scaled(target, where)) {
        // SDL scales only between surfaces of one direct-colour format: the indices become the
        // window's pixels at 1x first, then that picture is scaled.
        if (direct_ == nullptr || direct_->format->format != target->format->format) {
            // A window surface made again may have another pixel format, so the 1x picture is
            // replaced to match it.
            if (direct_ != nullptr) sdl_.SDL_FreeSurface(direct_);
            direct_ =
                sdl_.SDL_CreateRGBSurfaceWithFormat(0, screen_width_px, screen_height_px, 32, target->format->format);
            // Nothing is sent to the window then; direct_ stays null, so the next render tries
            // again.
            if (direct_ == nullptr) return;
        }
        sdl_.SDL_UpperBlit(indexed_, nullptr, direct_, nullptr);
        sdl_.SDL_UpperBlitScaled(direct_, nullptr, target, &where);
    }
    // Noted for redraw, which compares them to tell whether the surface still holds this picture.
    drawn_surface_ = target;
    drawn_w_px_ = target->w;
    drawn_h_px_ = target->h;
    sdl_.SDL_UpdateWindowSurface(window_);
}

bool WindowPicture::draw_scaled(SDL_Surface* target, const SDL_Rect& where) {
    const int scale = where.w / screen_width_px;
    // The loops below write straight into the surface's memory, so every condition for that is
    // checked first: 4-byte pixels, no locking, an exact multiple and a place wholly inside. A
    // width of 1300 gives scale 2 by division but fails, as 640 * 2 is 1280.
    if (target->format->BytesPerPixel != 4 || SDL_MUSTLOCK(target) || scale < 2 || where.w != screen_width_px * scale ||
        where.h != screen_height_px * scale || where.x < 0 || where.y < 0 || where.x + where.w > target->w ||
        where.y + where.h > target->h) {
        return false;
    }
    std::array<std::uint32_t, platform::colour_count> pixel_of{};
    const SDL_Color* colours = indexed_->format->palette->colors;
    for (std::size_t i = 0; i < pixel_of.size(); ++i) {
        // The colours are packed in the window's own channel order, so the loop can store them as
        // they are.
        pixel_of[i] = sdl_.SDL_MapRGB(target->format, colours[i].r, colours[i].g, colours[i].b);
    }
    auto* const window_rows = static_cast<std::uint8_t*>(target->pixels);
    const auto row_at = [&](int y) {
        // The row offset is in bytes, by the pitch; where.x is added after the cast and so counts
        // whole pixels.
        return reinterpret_cast<std::uint32_t*>(window_rows + static_cast<std::ptrdiff_t>(y) * target->pitch) + where.x;
    };
    const auto* const index_rows = static_cast<const std::uint8_t*>(indexed_->pixels);
    for (int y = 0; y < screen_height_px; ++y) {
        const std::uint8_t* indices = index_rows + static_cast<std::ptrdiff_t>(y) * indexed_->pitch;
        std::uint32_t* const first = row_at(where.y + y * scale);
        std::uint32_t* out = first;
        for (int x = 0; x < screen_width_px; ++x) {
            const std::uint32_t pixel = pixel_of[indices[x] & 0x0FU];
            for (int copy = 0; copy < scale; ++copy) *out++ = pixel;
        }
        // The first row of each group is built pixel by pixel and then copied. At scale 3 an index
        // is written three times across and its row copied twice, filling a 3 x 3 block.
        for (int copy = 1; copy < scale; ++copy) {
            std::memcpy(row_at(where.y + y * scale + copy), first, static_cast<std::size_t>(where.w) * 4);
        }
    }
    return true;
}

void WindowPicture::redraw() {
    if (indexed_ != nullptr) {
        const SDL_Surface* target = sdl_.SDL_GetWindowSurface(window_);
        // The size is compared as well as the address, since a new surface can be allocated where
        // the old one was. Any difference leads to a full render, as does the renderer path.
        if (target != nullptr && target == drawn_surface_ && target->w == drawn_w_px_ && target->h == drawn_h_px_) {
            sdl_.SDL_UpdateWindowSurface(window_);
            return;
        }
    }
    render();
}

void WindowPicture::render_texture() {
    int output_w_px = 0;
    int output_h_px = 0;
    if (sdl_.SDL_GetRendererOutputSize(renderer_, &output_w_px, &output_h_px) != 0) return;
    const PixelRect place = letterbox(output_w_px, output_h_px);
    const SDL_Rect target{place.x, place.y, place.w, place.h};
    // The clear paints the bars and must come before the copy. It is needed each time, because the
    // back buffer's content is not kept after a present.
    sdl_.SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_.SDL_RenderClear(renderer_);
    sdl_.SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    sdl_.SDL_RenderPresent(renderer_);
}

void give_window_icon(const SdlApi& sdl, SDL_Window* window) {
    SDL_Surface* icon =
        sdl.SDL_CreateRGBSurfaceWithFormat(0, window_icon_px, window_icon_px, 32, SDL_PIXELFORMAT_ARGB8888);
    // The window simply goes without this icon.
    if (icon == nullptr) return;
    for (int y = 0; y < window_icon_px; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(icon->pixels) +
                                                     static_cast<std::ptrdiff_t>(y) * icon->pitch);
        const std::string_view digits = window_icon_rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < window_icon_px; ++x) {
            const char digit = digits[static_cast<std::size_t>(x)];
            // Each character is one lower-case hexadecimal digit: '7' gives 7 and 'c' gives 12.
            const auto index = static_cast<std::size_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
            row[x] = opaque_argb(platform::shown_colour(platform::standard_palette[index]));
        }
    }
    sdl.SDL_SetWindowIcon(window, icon);
    // SDL keeps its own copy of the icon, so the surface can be freed at once.
    sdl.SDL_FreeSurface(icon);
}

}  // namespace quelfar::host::sdl
