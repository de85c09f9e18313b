// The window's picture: the framebuffer put through the palette and drawn into the window at
// the largest whole scale, centred in black.
//
//   framebuffer            8-bit surface            window surface          window
//   640 x 480 colour  -->  640 x 480 indices,  -->  the window's own    -->  the largest whole
//   indices 0-15           the palette's 16         pixels (X11 shared      scale that fits,
//   (the machine's)        colours, 8 bits per      memory), blitted at     nearest neighbour,
//                          primary                  the whole scale         centred in black
//
// One still screen needs no GPU stack: framebuffer acceleration is off, so the window surface is
// the display server's own image and nothing loads OpenGL. Where no window surface can be had
// (Wayland), SDL's renderer draws instead: the same picture through a 640 x 480 ARGB8888
// streaming texture, copied at the whole scale.
#pragma once

#include <cstdint>
#include <vector>

#include "host/sdl/window_sdl.hpp"
#include "platform/host_interface.hpp"

namespace quelfar::host::sdl {

class WindowPicture {
public:
    explicit WindowPicture(const SdlApi& sdl) : sdl_(sdl) {}

    // Makes what draws into `window`: the 8-bit surface when the window has a surface of its
    // own, else the renderer and its texture. False, with nothing left made, when neither can be
    // had.
    bool make(SDL_Window* window);
    // Frees what make made. With `display_gone` nothing is touched, only forgotten: the display
    // server that held it has gone.
    void release(bool display_gone);

    // Physical pixels per window unit, from what the window draws into.
    double pixels_per_unit() const;
    // The framebuffer generation last put into the picture.
    std::uint64_t generation() const { return generation_; }

    // Puts the framebuffer, through the palette, into the 8-bit surface (or the texture).
    void upload(const platform::Framebuffer& framebuffer, const platform::Palette& palette);
    // Draws the picture into the window at its whole-number scale and shows it.
    void render();
    // Shows the picture again after the display lost it (an expose): the window surface keeps
    // the picture between frames, so it is only sent again unless the surface has changed.
    void redraw();

private:
    void render_surface();
    // Writes the picture into the 32-bit `target` at `where`, a whole scale of 2 or more, each
    // index repeated across and down: one pass over the window's pixels, where SDL's blits take
    // two (the indices to a 1x picture in the window's format, then that picture scaled). False,
    // with nothing written, for another format or place.
    bool draw_scaled(SDL_Surface* target, const SDL_Rect& where);
    void render_texture();

    const SdlApi& sdl_;
    SDL_Window* window_{nullptr};                // the window drawn into
    SDL_Surface* indexed_{nullptr};              // the picture as 8-bit colour indices with the palette
    SDL_Surface* direct_{nullptr};               // the picture at 1x in the window surface's format, to scale
    const SDL_Surface* drawn_surface_{nullptr};  // the window surface last drawn into, and its size
    int drawn_w_px_{0};
    int drawn_h_px_{0};
    SDL_Renderer* renderer_{nullptr};  // where no window surface can be had: the renderer
    SDL_Texture* texture_{nullptr};    //   and the picture as a texture
    std::vector<std::uint32_t> argb_;  //   and the picture being put into it
    std::uint64_t generation_{0};      // the framebuffer generation in the picture
};

// Gives `window` the package's icon (window_icon_pixels.hpp): _NET_WM_ICON on X11. Wayland has
// no such request: there the desktop entry's icon, found by the app id, stands.
void give_window_icon(const SdlApi& sdl, SDL_Window* window);

}  // namespace quelfar::host::sdl
