// The console host: on a Linux VT, the lesson's own screen, as its machine showed it: the display
// switched to 640 x 480 where the card offers it (otherwise the mode in force, the screen at the
// largest whole scale, centred on black), the picture drawn through KMS (kms_display.hpp), or
// through /dev/fb0 where the machine has no card (fb_display.hpp).
//
// Used when the controlling terminal is a VT, that VT is the one the console shows, and the card
// opens with DRM master (console_choice.hpp decides); otherwise nothing has changed and the
// terminal host serves the run, quietly. While the screen shows, the VT is in KD_GRAPHICS and
// switches VTs through the process (vt_screen.hpp): Ctrl-Alt-Fn gives the display up and takes it
// again, redrawn. Keys come from the VT's terminal through the terminal key reader, as on the
// terminal host.
//
// Everything is put back on every way out: the CRTC found, KD_TEXT (the console repaints its text,
// colours and cursor as they were) and the VT's way of switching, the terminal's modes. The signal
// owner (host/posix/signals.hpp) does it for every ending signal and crash, in its handler, and a
// stop from outside puts it back until the program continues; the watcher does it when the process
// is killed. The error report is written on the console once its text is back.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host::console {

// The console host, when the controlling terminal is the active VT and its display can be
// taken; nullptr, with nothing changed or left open, otherwise. The host lives until the process
// ends.
platform::Host* open_console_host();

}  // namespace quelfar::host::console
