#include "host/window/window_sdl.hpp"

#include <dlfcn.h>

namespace quelfar::host {
namespace {

bool load_into(SdlApi& api) {
    void* library = dlopen(sdl_library, RTLD_LAZY | RTLD_LOCAL);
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
