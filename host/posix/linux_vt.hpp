// The Linux console's VTs, as every back-end that runs on one tells them: which terminal is a VT
// and which VT it is, in which set its keys arrive, and the set of the locale.
//
//   is_linux_vt          whether a device, as fstat describes it, is a VT
//   vt_of_terminal       the number of the VT open on a descriptor, if it is one
//   vt_typed_charset     the set that typed characters arrive in, from the keyboard's mode
//   vt_keyboard_mode     the keyboard's mode of the VT open on a descriptor (KDGKBMODE)
//   locale_charset       the set of the environment's locale
#pragma once

#include <sys/types.h>

#include <optional>

#include "host/common/terminal_charset.hpp"

namespace quelfar::host {

// Whether a file of mode `mode` and device number `rdev` (fstat's st_mode and st_rdev) is a
// Linux VT: a character device of major 4 and minor 1 to 63 (/dev/tty1 to /dev/tty63). Minor 0
// (/dev/tty0, whichever VT shows) and minors 64 and up (the serial lines), pseudo-terminals,
// /dev/tty itself and block devices are not.
bool is_linux_vt(mode_t mode, dev_t rdev);

// The number (1 to 63) of the VT that the terminal open on `tty_fd` is; nothing for any other
// terminal or file. A descriptor opened through /dev/tty is that file's (5, 0): the kernel names
// the terminal behind it (TIOCGDEV).
std::optional<unsigned> vt_of_terminal(int tty_fd);

// The set in which typed characters arrive on a VT whose keyboard mode (KDGKBMODE) is
// `keyboard_mode`, in a locale whose set is `locale`: K_UNICODE types UTF-8; K_XLATE types bytes
// of the keymap's 8-bit set, the locale's where that is one, else ISO 8859-1 (the kernel's own
// keymap); any other mode (raw scan codes, none known) is taken as typing in the locale's set.
TerminalCharset vt_typed_charset(int keyboard_mode, TerminalCharset locale);

// The keyboard mode of the VT open on `tty_fd`; -1 where the console does not say.
int vt_keyboard_mode(int tty_fd);

// The character set of the terminal's locale: LC_CTYPE as the environment sets it (LC_ALL, else
// LC_CTYPE, else LANG), read once; the program's own locale is left as it was. A name that states
// its codeset ("C.UTF-8", "en_GB.UTF-8") is taken at its word, which spares loading the locale's
// data (a third of a megabyte of the process, for one answer) and holds where that locale is not
// installed; any other name is looked up.
TerminalCharset locale_charset();

}  // namespace quelfar::host
