// The terminal host: the mode-12 screen on the controlling terminal, keys from its keyboard.
//
// It draws on the terminal device itself (/dev/tty), not on standard output, so redirecting
// standard output moves the error report and nothing else. From start-up on, the terminal is in
// raw mode without signal keys (Ctrl-C and Ctrl-Z are keys); the mode-12 screen is the alternate
// screen with the cursor hidden, black to the terminal's edges (on the Linux console, which has no
// alternate screen, its own way: linux_console.hpp). Everything is put back on every way out
// (host/posix/terminal_modes.hpp, host/posix/signals.hpp): the orderly end, the error report,
// the end of redirected input, every signal from outside whose default action ends the process,
// a hang-up, and a crash. SIGTSTP, SIGTTIN and SIGTTOU from outside put the terminal back before
// the program stops and take it again when it continues; SIGWINCH redraws for the new size at
// once. An ending signal from outside is taken on the main path, so that the replies still due
// are read first (bounded) as on every other way out, and a frame that a terminal which stopped
// reading holds back is cut short; the cursor is left shown or hidden as the terminal said it
// was at start.
//
// The key wait reads the terminal no further than the key it takes, and sleeps while the program
// does nothing but look (host/posix/terminal_reader.hpp). A terminal that says it has the
// progressive keyboard protocol is asked to report keys in its form while the screen shows, so
// that Esc needs no wait to be told from the start of a sequence; the flags go with the screen on
// every way out.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

// The terminal host, when the process has a controlling terminal that can show the screen:
// nullptr when TERM is unset, empty or "dumb", or when /dev/tty does not open as a terminal.
// Nothing on the terminal changes until the machine switches break checking off. The host lives
// until the process ends.
platform::Host* open_terminal_host();

}  // namespace quelfar::host
