#include "host/window_sdl.hpp"

#include <dlfcn.h>

namespace quelfar::host {
namespace {

// The run-time name of SDL 2's shared library on every Linux distribution.
constexpr const char* sdl_library = "libSDL2-2.0.so.0";

bool load_into(SdlApi& api) {
    void* library = dlopen(sdl_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool complete = true;
#define QUELFAR_SDL_LOAD(name)                                              \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
    complete = complete && api.name != nullptr;
    QUELFAR_SDL_FUNCTIONS(QUELFAR_SDL_LOAD)
#undef QUELFAR_SDL_LOAD
    // The library stays loaded for the life of the process, complete or not: SDL may have
    // started threads or registered handlers in its constructors.
    return complete;
}

}  // namespace

const SdlApi* load_sdl() {
    static SdlApi api{};
    static const bool loaded = load_into(api);
    return loaded ? &api : nullptr;
}

}  // namespace quelfar::host
