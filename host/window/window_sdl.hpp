// SDL2, loaded at run time on the window path only.
//
// The program is not linked with SDL2: starting libSDL2 and the libraries it pulls in costs
// several milliseconds and megabytes, which the terminal and the streams-only paths must not
// pay. The window host asks for the library here, once, and calls SDL through this table.
#pragma once

#include <SDL.h>

namespace quelfar::host {

// The run-time name of SDL 2's shared library on every Linux distribution.
inline constexpr const char* sdl_library = "libSDL2-2.0.so.0";

// The SDL functions that the window host calls.
#define QUELFAR_SDL_FUNCTIONS(F)      \
    F(SDL_GetError)                   \
    F(SDL_SetHint)                    \
    F(SDL_Init)                       \
    F(SDL_Quit)                       \
    F(SDL_GetCurrentVideoDriver)      \
    F(SDL_CreateWindow)               \
    F(SDL_DestroyWindow)              \
    F(SDL_ShowWindow)                 \
    F(SDL_GetWindowDisplayIndex)      \
    F(SDL_GetDisplayUsableBounds)     \
    F(SDL_SetWindowSize)              \
    F(SDL_SetWindowPosition)          \
    F(SDL_GetWindowFlags)             \
    F(SDL_SetWindowFullscreen)        \
    F(SDL_GetWindowSize)              \
    F(SDL_GetWindowPosition)          \
    F(SDL_GetDisplayBounds)           \
    F(SDL_RaiseWindow)                \
    F(SDL_SetWindowIcon)              \
    F(SDL_GetWindowBordersSize)       \
    F(SDL_GetWindowSurface)           \
    F(SDL_UpdateWindowSurface)        \
    F(SDL_CreateRGBSurfaceWithFormat) \
    F(SDL_FreeSurface)                \
    F(SDL_SetPaletteColors)           \
    F(SDL_MapRGB)                     \
    F(SDL_FillRect)                   \
    F(SDL_UpperBlit)                  \
    F(SDL_UpperBlitScaled)            \
    F(SDL_CreateRenderer)             \
    F(SDL_DestroyRenderer)            \
    F(SDL_GetRendererOutputSize)      \
    F(SDL_CreateTexture)              \
    F(SDL_DestroyTexture)             \
    F(SDL_UpdateTexture)              \
    F(SDL_SetRenderDrawColor)         \
    F(SDL_RenderClear)                \
    F(SDL_RenderCopy)                 \
    F(SDL_RenderPresent)              \
    F(SDL_PollEvent)                  \
    F(SDL_PumpEvents)                 \
    F(SDL_HasEvents)                  \
    F(SDL_PushEvent)                  \
    F(SDL_StartTextInput)             \
    F(SDL_StopTextInput)

struct SdlApi {
#define QUELFAR_SDL_POINTER(name) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses)
    QUELFAR_SDL_FUNCTIONS(QUELFAR_SDL_POINTER)
#undef QUELFAR_SDL_POINTER
};

// The table, with every function found; nullptr when the library or one of its functions is
// missing. Loads the library at the first call; later calls give the same answer.
const SdlApi* load_sdl();

}  // namespace quelfar::host
