// The Linux console (a VT): how the terminal host tells it from other terminals, and how it shows
// the lesson's screen there.
//
// The console has no alternate screen: what the host draws stays after it. So the host leaves it
// as the lesson's own machine left its text screen: empty, the cursor at the top left and shown,
// the colours reset. The console draws the graph's lines only in its UTF-8 mode (in its 8-bit
// mode it ignores the DEC line-drawing switch), so the host selects that mode on entering and
// draws in UTF-8, whatever the locale says; where the console was in its 8-bit mode, leaving
// selects that mode again. Keys arrive as the console's keyboard mode makes them. Which terminal
// is a VT is host/posix/linux_vt.hpp's, shared with the console's own screen (host/console/).
//
//   linux_console_of          the screen and the keys' set on a VT, from its keyboard mode and
//                             the mode it was found in
//   vt_shows_utf8             whether a VT is in its UTF-8 mode, where the system lets it be read
//   find_linux_console        both for the terminal device open on a descriptor
#pragma once

#include <optional>

#include "host/common/terminal_charset.hpp"
#include "host/posix/linux_vt.hpp"
#include "host/posix/terminal_modes.hpp"

namespace quelfar::host {

// How the host uses a VT.
struct LinuxConsole {
    TerminalScreen screen;  // entering selects UTF-8; leaving clears it as the lesson's machine did
    TerminalCharset typed;  // the set in which typed characters arrive
};

// The way of a VT whose keyboard mode (KDGKBMODE) is `keyboard_mode`, in a locale whose set is
// `locale`; `shows_utf8` says whether the console was found in its UTF-8 mode, where that could be
// read. Keys arrive in vt_typed_charset's set. A console found in its 8-bit mode is put back
// there at the end, any other is left in UTF-8, its default. Where its mode could not be read,
// the keyboard's tells it: the console goes to 8-bit with its keyboard (unicode_stop switches
// both), and starts in UTF-8 where its keyboard does. The screen's strings live for the run.
LinuxConsole linux_console_of(int keyboard_mode, std::optional<bool> shows_utf8, TerminalCharset locale);

// Whether VT `number` (1 to 63) shows UTF-8: its Unicode text (/dev/vcsuN) can be read only in
// that mode. Nothing where the file cannot be opened (it is root's on most systems).
std::optional<bool> vt_shows_utf8(unsigned number);

// The way of the terminal open on `tty_fd` when it is a VT (fstat, and the device behind /dev/tty
// from TIOCGDEV), from its keyboard mode (KDGKBMODE) and its mode (vt_shows_utf8); nothing for
// any other terminal (a pseudo-terminal with TERM=linux over ssh, say, whose emulator has an
// alternate screen).
std::optional<LinuxConsole> find_linux_console(int tty_fd, TerminalCharset locale);

}  // namespace quelfar::host
