// The Windows keyboard's scan codes: the make code (set 1) that WM_KEYDOWN's lParam and a
// console's KEY_EVENT_RECORD report, with the extended bit for the keys whose codes come after
// an E0 prefix (the grey cursor keys, the right Ctrl and Alt, the keypad's Enter and /).
//
// Pure: no Win32 header, so the native test build checks the table too.
#pragma once

namespace quelfar::host::windows {

// The USB usage ID (host/common/usb_keys.hpp) of the key with this scan code, or 0 for a code
// that names no key of the PC keyboard. Windows reports Pause as 0x45 without the extended bit
// and Num Lock as 0x45 with it, and Ctrl+Break as 0x46 with it: those give usb::pause,
// usb::num_lock and usb::pause (the key that Ctrl+Pause is).
int usb_usage_for_scan_code(unsigned scan_code, bool extended);

}  // namespace quelfar::host::windows
