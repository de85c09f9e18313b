// A program that crashes on the console host's graphics screen, for tests/windows/
// windows_console_tests.sh: the console host opened and prepared as the lesson's start does it,
// the mode-12 screen shown, and then, by its argument,
//   access   a write through a null pointer (an access violation)
//   stack    a recursion that exhausts the stack (a stack overflow)
// The crash filter must put the console back before the crash ends the process. Ends with 99
// when there is no console to open, 98 for an unknown argument.
#include <cstring>

#include "host/windows/windows_console_host.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"

namespace {

// Calls itself `depth` times with a kilobyte of its own on the stack each time, which the
// compiler may not take away.
[[gnu::noinline]] int use_stack(int depth) {
    constexpr int frame_bytes = 1024;
    volatile char frame[frame_bytes] = {};  // NOLINT(*-avoid-c-arrays): the point is the stack
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return use_stack(depth - 1) + frame[depth % frame_bytes];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 98;
    quelfar::platform::Host* console = quelfar::host::windows::open_console_host();
    if (console == nullptr) return 99;
    quelfar::platform::prepare_platform(*console);
    quelfar::platform::set_screen_mode({quelfar::platform::Arg{12}});
    if (std::strcmp(argv[1], "access") == 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (std::strcmp(argv[1], "stack") == 0) return use_stack(1 << 30);
    return 98;
}
