#include "host/streams/streams_host.hpp"

#include <termios.h>
#include <unistd.h>

#include "host/posix/signals.hpp"
#include "host/posix/streams.hpp"
#include "host/posix/terminal_modes.hpp"

namespace quelfar::host {

void StreamsHost::take_console() {
    // Without a terminal on standard input there are no modes to change; the signal owner still
    // takes the ending signals, and a closed pipe on standard output is the write's error, not an
    // end.
    install_signal_owner(OutsideEnding::in_handler);
    termios found{};
    const bool console = is_terminal(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &found) == 0;
    if (!console) return;
    guard_terminal(STDIN_FILENO, found);
    reader_.set_enter_arrives_as_line_feed((raw_modes(found).c_iflag & ICRNL) != 0);
    set_raw_modes(true);
}

void StreamsHost::give_console_back() {
    put_terminal_back();
    // On the way out of the process: the handlers stay, inert, rather than every action the
    // owner took being put back (58 on Linux: the 22 ending signals of ending_signals.hpp, the
    // 31 real-time ones, the three stops, SIGCONT and SIGWINCH).
    retire_signal_owner();
}

void StreamsHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    (void)take_signal_events();  // a continue has put the modes in force again
    if (console_.collect(buffer, reader_, STDIN_FILENO, signal_wake_fd(), wait)) {
        (void)take_signal_events();
    }
}

}  // namespace quelfar::host
