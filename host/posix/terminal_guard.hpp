// The terminal guard: a terminal that a host changes is put back on every way out.
//
// A host installs the guard before its first change to the terminal, and the guard owns that
// change from then on: the run's modes (raw: no echo, no line editing, no signal keys) and, for a
// host that shows a screen of its own, that screen (the alternate screen, say). Both are put back
// by the orderly end, by exit(), and by every signal whose default action ends the process: the
// table of host/ending_signals.hpp and the real-time signals, except those the process was
// started ignoring. Each handler puts the terminal back with async-signal-safe calls, then lets
// the default action end the process, so its parent sees it ended by that signal (128 + n in a
// shell).
//
// SIGPIPE is an end only when another process sends it. The kernel raises it for a write to a
// pipe without reader, naming the writing process itself as the sender; then the write fails with
// EPIPE and the run goes on.
//
// SIGTSTP puts the terminal back, stops the process, and takes the terminal again when it
// continues. SIGCONT and SIGWINCH are noted for the main path, and each signal the guard takes
// makes its wake descriptor readable, so that a host asleep in poll() acts on it at once.
//
// There is one guard per process: the handlers reach it through static storage.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace quelfar::host {

// The modes of a run from the modes `found`: no echo, no line editing, no signal keys, no flow
// control keys, 8 bits; every key arrives as its bytes, as soon as it is typed, and a read returns
// at once with what has arrived (VMIN = VTIME = 0). Output processing is left as it was found, and
// so is the translation of a typed CR to LF (ICRNL): the kernel translates each byte as it
// arrives, so keys typed after the one that ends the wait reach the shell as the lines they were
// typed as (Enter ends a line for `read`). The key reader takes that LF back to the Enter key.
termios raw_modes(const termios& found);

// How a host's own screen is entered and left on the terminal. The views must outlive the guard
// (string literals). `leave` must also show the cursor and reset the colours; `hide_cursor` is
// what entering writes where the screen still shows (after a stop that was not allowed).
struct GuardedScreen {
    std::string_view enter;
    std::string_view leave;
    std::string_view hide_cursor;
};

// What happened since the last call, for the main path to act on.
struct TerminalEvents {
    bool resized{false};    // SIGWINCH: the terminal has a new size
    bool continued{false};  // the process continued after a stop: what it showed must be drawn again
};

// Installs the handlers, the wake descriptor and an exit hook, for the terminal `tty_fd` whose
// modes were `found` (tty_fd -1: a process without a terminal to put back, which still takes its
// ending signals and its SIGPIPE as above). Changes nothing on the terminal. A second call while
// installed does nothing.
void install_terminal_guard(int tty_fd, const termios& found, GuardedScreen screen = {});
// Puts back the signal actions found at installation. The terminal has been put back already
// (put_terminal_back).
void remove_terminal_guard();

// Puts the run's modes in force, or the modes found back.
void set_raw_modes(bool on);
// Enters the host's screen, or leaves it.
void set_guarded_screen(bool on);
// Puts the terminal back as it was found: the screen left, the modes found. Idempotent.
void put_terminal_back();

// Writes `bytes` to the terminal, all of them unless it has gone.
void write_terminal(std::string_view bytes);

// Readable when a signal has been taken since the last take_terminal_events(); -1 before the
// guard is installed.
int terminal_wake_fd();
// What the signals noted since the last call; on a continue, the modes and the screen that the
// run wants are put in force again (whoever had the terminal meanwhile may have changed them).
TerminalEvents take_terminal_events();

// Holds the signals that arrive from outside at any moment for its lifetime, so that a handler
// never writes to the terminal between two bytes of the main path's change to it.
class OutsideSignalsHeld {
public:
    OutsideSignalsHeld();
    ~OutsideSignalsHeld();
    OutsideSignalsHeld(const OutsideSignalsHeld&) = delete;
    OutsideSignalsHeld& operator=(const OutsideSignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace quelfar::host
