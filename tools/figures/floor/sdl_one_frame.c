/* The renderer floor for the window's figures: the least an SDL2 program does to show one
 * 640 x 480 frame of pixels through SDL's renderer. It opens a 640 x 480 window, puts one black
 * frame into a streaming texture, presents it and quits. With the argument "wait" it then sleeps
 * in SDL_WaitEvent until a key or the close button.
 *
 * Built by tools/figures/measure_window.py:  cc -O2 sdl_one_frame.c $(sdl2-config --cflags --libs)
 */
#include <SDL.h>
#include <string.h>

enum { width_px = 640, height_px = 480 };

static Uint32 frame[width_px * height_px];

int main(int argc, char **argv) {
    const int wait = argc > 1 && strcmp(argv[1], "wait") == 0;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window *window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_px,
                                          height_px, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    SDL_Texture *texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, width_px, height_px)
                                    : NULL;
    if (texture == NULL) return 1;
    SDL_UpdateTexture(texture, NULL, frame, width_px * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, NULL, NULL);
    SDL_RenderPresent(renderer);
    while (wait) {
        SDL_Event event;
        if (SDL_WaitEvent(&event) &&
            (event.type == SDL_KEYDOWN || event.type == SDL_QUIT ||
             (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))) {
            break;
        }
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
