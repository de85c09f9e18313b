/*
 * Folds SDL's modifier bits into flags, so either Shift or either Ctrl sets its one flag.
 */
#include "host/sdl/window_keys.hpp"

namespace quelfar::host::sdl {

KeyModifiers modifiers_from_sdl(std::uint16_t sdl_mod) {
    return KeyModifiers{
        (sdl_mod & sdl_mod::shift) != 0,
        (sdl_mod & sdl_mod::ctrl) != 0,
        (sdl_mod & sdl_mod::left_alt) != 0,
        (sdl_mod & sdl_mod::num_lock) != 0,
    };
}

}  // namespace quelfar::host::sdl
