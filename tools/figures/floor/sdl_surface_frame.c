/* The surface floor for the window's figures: the least an SDL2 program does to show one
 * 640 x 480 frame of 16-colour pixels without a GPU stack. With framebuffer acceleration off it
 * takes the window's own surface (on X11 a shared-memory image), blits an 8-bit paletted surface
 * into it with SDL_BlitScaled, updates the window surface and quits. SDL scales only between
 * surfaces of one direct-colour format, so at a scale above 1 the indices become the window's
 * pixels at 1x first. With the argument "wait" it then sleeps in SDL_WaitEvent until a key or
 * the close button.
 *
 *   sdl_surface_frame [wait] [SCALE]     SCALE 1 (the default) to 4
 *
 * Built by tools/figures/measure_window.py:  cc -O2 sdl_surface_frame.c $(sdl2-config --cflags --libs)
 */
#include <SDL.h>
#include <stdlib.h>
#include <string.h>

enum { width_px = 640, height_px = 480 };

static Uint8 frame[width_px * height_px];

int main(int argc, char **argv) {
    int wait = 0;
    int scale = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "wait") == 0) {
            wait = 1;
        } else if (atoi(argv[i]) >= 1 && atoi(argv[i]) <= 4) {
            scale = atoi(argv[i]);
        }
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window *window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          width_px * scale, height_px * scale, 0);
    SDL_Surface *target = window ? SDL_GetWindowSurface(window) : NULL;
    SDL_Surface *source = SDL_CreateRGBSurfaceWithFormatFrom(frame, width_px, height_px, 8, width_px,
                                                             SDL_PIXELFORMAT_INDEX8);
    if (target == NULL || source == NULL) return 1;
    SDL_Color colours[16];
    for (int i = 0; i < 16; ++i) {
        colours[i].r = (Uint8)((i & 4) ? 170 : 0);
        colours[i].g = (Uint8)((i & 2) ? 170 : 0);
        colours[i].b = (Uint8)((i & 1) ? 170 : 0);
        colours[i].a = 255;
    }
    SDL_SetPaletteColors(source->format->palette, colours, 0, 16);
    SDL_Rect place = {0, 0, width_px * scale, height_px * scale};
    if (scale == 1) {
        SDL_BlitScaled(source, NULL, target, &place);
    } else {
        SDL_Surface *direct = SDL_CreateRGBSurfaceWithFormat(0, width_px, height_px, 32, target->format->format);
        if (direct == NULL) return 1;
        SDL_BlitSurface(source, NULL, direct, NULL);
        SDL_BlitScaled(direct, NULL, target, &place);
        SDL_FreeSurface(direct);
    }
    SDL_UpdateWindowSurface(window);
    while (wait) {
        SDL_Event event;
        if (SDL_WaitEvent(&event) &&
            (event.type == SDL_KEYDOWN || event.type == SDL_QUIT ||
             (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))) {
            break;
        }
    }
    SDL_FreeSurface(source);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
