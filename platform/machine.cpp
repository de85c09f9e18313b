/*
 * Holds the process's one machine, returns its shared service state to start-up values, and hands
 * out the installed host.
 */
#include "platform/machine.hpp"

#include <cassert>

namespace quelfar::platform {

Machine the_machine;

void MachineState::reset() {
    host = nullptr;
    stdin_is_console = false;
    stdout_is_console = false;
    graphics_available = false;
    initial_display = InitialDisplay{};
    display = DisplayMode{};
    screen_service_ran = false;
    palette = standard_palette;
    drawing = DrawingState{};
    text = TextState{};
    strings.reset();
    keys.clear();
    call = Location{0, 0};
    calls_made = 0;
}

// Callable only after prepare_platform() has stored the host, which it does after reset() nulls
// the pointer.
Host& host() {
    assert(machine().host != nullptr && "prepare_platform() installs the host");
    return *machine().host;
}

}  // namespace quelfar::platform
