// A terminal that a back-end changes, put back on every way out.
//
// A back-end hands the terminal over before its first change to it (guard_terminal), and from
// then on its changes go through here: the run's modes (raw: no echo, no line editing, no signal
// keys) and, for a back-end that shows a screen of its own, that screen (the alternate screen,
// say), and the keyboard protocol's flags on that screen. What is in force is registered with the
// process's signal owner (signals.hpp), which puts it back by the orderly end, by exit(), and by
// every signal whose default action ends the process, with async-signal-safe calls; a stop from
// outside leaves the terminal as it was found and takes it again when the process continues.
#pragma once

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

// How a back-end's own screen is entered and left on the terminal. The views must outlive the
// program's use of the terminal (string literals). `leave` must also show the cursor and reset the
// colours; `hide_cursor` is what entering writes where the screen still shows (after a stop that
// was not allowed); `leave_cursor_hidden`, where given, is `leave` without showing the cursor, for
// a terminal that had it hidden (keep_cursor_hidden_at_leave).
struct TerminalScreen {
    std::string_view enter;
    std::string_view leave;
    std::string_view hide_cursor;
    std::string_view leave_cursor_hidden{};
};

// Takes the terminal `tty_fd`, whose modes were `found`, into care, and registers its putting
// back with the signal owner, which the back-end has installed. Changes nothing on the terminal.
void guard_terminal(int tty_fd, const termios& found, TerminalScreen screen = {});

// Puts the run's modes in force, or the modes found back.
void set_raw_modes(bool on);
// Enters the back-end's screen, or leaves it. Entering, `then` follows the switch in the same
// write (one write to a terminal costs a wake of whoever reads it).
void set_terminal_screen(bool on, std::string_view then = {});
// Has the terminal report keys in the progressive keyboard protocol's form, Esc unambiguous among
// them (its flag "disambiguate escape codes" pushed), or no longer (popped). The flags belong to
// the back-end's screen: pushed while it shows, popped before it is left, and by every way out
// with the screen; a stop pops them and a continue pushes them again. For a terminal that has said
// it has the protocol.
void set_keyboard_protocol(bool on);
// Puts the terminal back as it was found: the flags popped, the screen left, the modes found.
// Idempotent. On a descriptor that does not block, a terminal that does not read is waited for a
// bounded time (a quarter of a second), here and in the signal handlers, then left as it is.
void put_terminal_back();

// The terminal was found with its cursor hidden (or not): the screen is left so, on every way out.
void keep_cursor_hidden_at_leave(bool hidden);

// Writes `bytes` (one frame, one question) to the terminal, all of them unless it has gone, with
// the signals from outside held meanwhile: no handler writes between two of its bytes. On a
// descriptor that does not block, a terminal that stops reading is waited for, and an ending
// signal noted for the main path (OutsideEnding::on_main_path) cuts the write short; none is
// begun once one is noted. Whether all of it was written.
bool write_terminal(std::string_view bytes);
// The same on the way out (a last image deleted, say): waits for a terminal that does not read
// only as long as the putting back does, and is not cut short by an ending signal.
bool write_terminal_on_way_out(std::string_view bytes);

}  // namespace quelfar::host
