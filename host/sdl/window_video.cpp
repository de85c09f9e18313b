#include "host/sdl/window_video.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/sdl/window_display.hpp"
#include "host/sdl/window_display_probe.hpp"
#include "host/sdl/window_session_bus.hpp"

namespace quelfar::host::sdl {
namespace {

// The desktop entry's id (io.github.quelfar.quelfar.desktop, packaging/): the window's X11 class
// by which docks and task bars find its entry and icon.
constexpr const char* desktop_entry_id = "io.github.quelfar.quelfar";

// The video driver that shows the window on a real display; SDL's others (offscreen, dummy,
// ...) show nothing anyone can see, and its wayland driver is left to the Wayland host.
constexpr std::array<std::string_view, 1> real_video_drivers{"x11"};

bool real_video_driver(const char* name) {
    if (name == nullptr) return false;
    for (const std::string_view driver : real_video_drivers) {
        if (driver == name) return true;
    }
    return false;
}

// Whether the environment variable `name` is set and not empty.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool display_named() { return set("DISPLAY"); }

const char* usable_video_driver() {
    if (const char* display = std::getenv("DISPLAY");
        display != nullptr && *display != '\0' && x_server_answers(display, display_answer_limit_ms)) {
        return "x11";
    }
    return nullptr;
}

bool start_sdl_video(const SdlApi& sdl, const char* driver, bool& input_method_put_off) {
    // The program handles the ending signals itself; SDL's handlers would turn them into events.
    sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A lesson left on screen must not keep the desktop's screen saver away.
    sdl.SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window's own surface, not a texture of SDL's renderer: no GPU stack for a still screen.
    sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The window's class on X11, unless the user has named another: SDL's x11 driver reads it
    // from the environment only.
    ::setenv("SDL_VIDEO_X11_WMCLASS", desktop_entry_id, 0);
    // SDL_VIDEODRIVER, when set, wins, and is checked below like any other choice.
    sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    // SDL's x11 driver opens the X input method while it starts, before any window can show:
    // the window opens it after its first frame instead.
    const bool x11 = std::strcmp(driver, "x11") == 0;
    input_method_put_off = x11 && put_off_x_input_method();
    // SDL asks for the session bus as it starts; on a bare X server libdbus would start one,
    // which would outlive the program.
    (void)keep_off_session_bus_start(std::getenv("DISPLAY"), x11);
    const int started = sdl.SDL_Init(SDL_INIT_VIDEO);
    end_keeping_off_session_bus_start();
    end_putting_off_x_input_method();
    if (started != 0 || !real_video_driver(sdl.SDL_GetCurrentVideoDriver())) {
        sdl.SDL_Quit();
        return false;
    }
    return true;
}

}  // namespace quelfar::host::sdl
