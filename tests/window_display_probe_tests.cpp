// What the window host asks of a display before SDL opens it: which socket a local X display
// has, and whether libwayland could find a compositor's socket at all.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WINDOW

#include <optional>
#include <string>

#include "host/sdl/window_display_probe.hpp"

namespace quelfar::host::sdl {
namespace {

TEST(XDisplaySocket, LocalDisplaysHaveTheirSocketAndOtherFormsNone) {
    struct Case {
        const char* display;
        std::optional<std::string> socket;
    };
    const Case cases[] = {
        {":0", "/tmp/.X11-unix/X0"},
        {":12", "/tmp/.X11-unix/X12"},
        {":1.0", "/tmp/.X11-unix/X1"},
        {":1.25", "/tmp/.X11-unix/X1"},
        {"unix:3", "/tmp/.X11-unix/X3"},
        {"unix:3.1", "/tmp/.X11-unix/X3"},
        {"localhost:10.0", std::nullopt},  // TCP, as ssh forwards X: left to Xlib
        {"example.org:0", std::nullopt},
        {"/tmp/launch-abc/org.x:0", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1.", std::nullopt},
        {":1.x", std::nullopt},
        {":-1", std::nullopt},
        {"::1", std::nullopt},
        {":1234567890", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(x_display_socket(c.display), c.socket) << "DISPLAY=" << c.display;
    }
}

TEST(WaylandSocketFindable, ANameNeedsARuntimeDirectoryAndAPathDoesNot) {
    struct Case {
        const char* wayland_display;
        const char* runtime_dir;
        bool findable;
    };
    const Case cases[] = {
        {"wayland-0", "/run/user/1000", true},
        {"wayland-0", nullptr, false},
        {"wayland-0", "", false},
        {"wayland-0", "relative/dir", false},
        {"/run/user/1000/wayland-0", nullptr, true},
        {"/run/user/1000/wayland-0", "", true},
        {"", "/run/user/1000", false},
        {nullptr, "/run/user/1000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wayland_socket_findable(c.wayland_display, c.runtime_dir), c.findable)
            << "WAYLAND_DISPLAY=" << (c.wayland_display != nullptr ? c.wayland_display : "(unset)")
            << " XDG_RUNTIME_DIR=" << (c.runtime_dir != nullptr ? c.runtime_dir : "(unset)");
    }
}

}  // namespace
}  // namespace quelfar::host::sdl

#else

TEST(XDisplaySocket, NeedsTheWindow) { GTEST_SKIP() << "built without SDL2 (apt-get install libsdl2-dev)"; }

#endif
