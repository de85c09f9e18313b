// SDL2, loaded at run time on the window path only.
//
// The program is not linked with SDL2: starting libSDL2 and the libraries it pulls in costs
// several milliseconds and megabytes, which the terminal and the streams-only paths must not
// pay. The window host asks for the library here, once, and calls SDL through this table
// (host/posix/runtime_library.hpp).
#pragma once

#include <SDL.h>

#include "host/posix/runtime_library.hpp"

// SDL_GetWindowWMInfo's type, without SDL_syswm.h: that header brings Xlib's macros (None,
// Status, Bool, ...), which only window_display.cpp takes, after every other header.
struct SDL_SysWMinfo;
namespace quelfar::host::sdl {
using SdlGetWindowWmInfo = SDL_bool (*)(SDL_Window* window, SDL_SysWMinfo* info);
}  // namespace quelfar::host::sdl

// The SDL functions that the window host calls.
#define QUELFAR_SDL_FUNCTIONS(F, T)   \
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
    F(SDL_StopTextInput)              \
    F(SDL_EventState)                 \
    F(SDL_SetEventFilter)             \
    T(SDL_GetWindowWMInfo, SdlGetWindowWmInfo)

namespace quelfar::host::sdl {

struct SdlApi {
    QUELFAR_SYMBOL_TABLE(QUELFAR_SDL_FUNCTIONS)
};

// The table, with every function found; nullptr when the library or one of its functions is
// missing. Loads the library at the first call (by the name of SDL 2's shared library on every
// Linux distribution), later calls give the same answer. Bound lazily: SDL binds its thousands
// of calls into other libraries as it makes them, and most it never makes.
inline const SdlApi* load_sdl() { return load_symbols<SdlApi>("libSDL2-2.0.so.0", SymbolBinding::lazy); }

}  // namespace quelfar::host::sdl
