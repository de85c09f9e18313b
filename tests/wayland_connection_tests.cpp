// Where the Wayland window looks for its compositor: whether libwayland could find the socket
// that WAYLAND_DISPLAY names at all.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WAYLAND

#include "host/wayland/wayland_connection.hpp"

namespace quelfar::host::wayland {
namespace {

// A bare name is looked up inside the runtime directory, so that directory must be a non-empty
// absolute path; a name starting with a slash already is the path.
TEST(WaylandSocketFindable, ANameNeedsARuntimeDirectoryAndAPathDoesNot) {
    struct Case {
        // Null stands for an unset variable, which is a separate row from an empty one.
        const char* wayland_display;
        const char* runtime_dir;
        bool findable;
    };
    // The last two rows expect false despite a good directory: no default name is assumed.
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
        // A mismatch doesn't stop the loop, so the message must identify its row.
        EXPECT_EQ(wayland_socket_findable(c.wayland_display, c.runtime_dir), c.findable)
            << "WAYLAND_DISPLAY=" << (c.wayland_display != nullptr ? c.wayland_display : "(unset)")
            << " XDG_RUNTIME_DIR=" << (c.runtime_dir != nullptr ? c.runtime_dir : "(unset)");
    }
}

}  // namespace
}  // namespace quelfar::host::wayland

#else

// Keeps the suite visible as skipped when QUELFAR_HAVE_WAYLAND is 0.
TEST(WaylandSocketFindable, NeedsTheWaylandWindow) { GTEST_SKIP() << "built without Wayland's headers"; }

#endif
