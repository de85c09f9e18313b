// The physical keys of a keyboard by their USB HID usage IDs (Keyboard/Keypad page 0x07 of the
// HID Usage Tables), by the legends of the US layout.
//
// The one name of a physical key for every back-end that reports physical keys
// (host/common/physical_keyboard): each turns its own key numbers into these. The window's
// library numbers its keys by these very IDs, the browser names the same keys in
// KeyboardEvent.code ("KeyA", "NumpadEnter"), and Windows' keyboard scan codes map onto them.
#pragma once

#include <cstdint>

namespace quelfar::host::usb {

// clang-format off
//                            usage   key (US positions)
inline constexpr int a              = 0x04;
inline constexpr int b              = 0x05;
inline constexpr int c              = 0x06;
inline constexpr int d              = 0x07;
inline constexpr int e              = 0x08;
inline constexpr int f              = 0x09;
inline constexpr int g              = 0x0A;
inline constexpr int h              = 0x0B;
inline constexpr int i              = 0x0C;
inline constexpr int j              = 0x0D;
inline constexpr int k              = 0x0E;
inline constexpr int l              = 0x0F;
inline constexpr int m              = 0x10;
inline constexpr int n              = 0x11;
inline constexpr int o              = 0x12;
inline constexpr int p              = 0x13;
inline constexpr int q              = 0x14;
inline constexpr int r              = 0x15;
inline constexpr int s              = 0x16;
inline constexpr int t              = 0x17;
inline constexpr int u              = 0x18;
inline constexpr int v              = 0x19;
inline constexpr int w              = 0x1A;
inline constexpr int x              = 0x1B;
inline constexpr int y              = 0x1C;
inline constexpr int z              = 0x1D;
inline constexpr int digit_1        = 0x1E;
inline constexpr int digit_2        = 0x1F;
inline constexpr int digit_3        = 0x20;
inline constexpr int digit_4        = 0x21;
inline constexpr int digit_5        = 0x22;
inline constexpr int digit_6        = 0x23;
inline constexpr int digit_7        = 0x24;
inline constexpr int digit_8        = 0x25;
inline constexpr int digit_9        = 0x26;
inline constexpr int digit_0        = 0x27;
inline constexpr int enter          = 0x28;
inline constexpr int escape         = 0x29;
inline constexpr int backspace      = 0x2A;
inline constexpr int tab            = 0x2B;
inline constexpr int space          = 0x2C;
inline constexpr int minus          = 0x2D;
inline constexpr int equals         = 0x2E;
inline constexpr int left_bracket   = 0x2F;
inline constexpr int right_bracket  = 0x30;
inline constexpr int backslash      = 0x31;
inline constexpr int non_us_hash    = 0x32;
inline constexpr int semicolon      = 0x33;
inline constexpr int apostrophe     = 0x34;
inline constexpr int grave          = 0x35;
inline constexpr int comma          = 0x36;
inline constexpr int period         = 0x37;
inline constexpr int slash          = 0x38;
inline constexpr int caps_lock      = 0x39;
inline constexpr int f1             = 0x3A;
inline constexpr int f2             = 0x3B;
inline constexpr int f3             = 0x3C;
inline constexpr int f4             = 0x3D;
inline constexpr int f5             = 0x3E;
inline constexpr int f6             = 0x3F;
inline constexpr int f7             = 0x40;
inline constexpr int f8             = 0x41;
inline constexpr int f9             = 0x42;
inline constexpr int f10            = 0x43;
inline constexpr int f11            = 0x44;
inline constexpr int f12            = 0x45;
inline constexpr int print_screen   = 0x46;
inline constexpr int scroll_lock    = 0x47;
inline constexpr int pause          = 0x48;
inline constexpr int insert         = 0x49;
inline constexpr int home           = 0x4A;
inline constexpr int page_up        = 0x4B;
inline constexpr int delete_forward = 0x4C;
inline constexpr int end            = 0x4D;
inline constexpr int page_down      = 0x4E;
inline constexpr int right          = 0x4F;
inline constexpr int left           = 0x50;
inline constexpr int down           = 0x51;
inline constexpr int up             = 0x52;
inline constexpr int num_lock       = 0x53;
inline constexpr int kp_divide      = 0x54;
inline constexpr int kp_multiply    = 0x55;
inline constexpr int kp_minus       = 0x56;
inline constexpr int kp_plus        = 0x57;
inline constexpr int kp_enter       = 0x58;
inline constexpr int kp_1           = 0x59;
inline constexpr int kp_2           = 0x5A;
inline constexpr int kp_3           = 0x5B;
inline constexpr int kp_4           = 0x5C;
inline constexpr int kp_5           = 0x5D;
inline constexpr int kp_6           = 0x5E;
inline constexpr int kp_7           = 0x5F;
inline constexpr int kp_8           = 0x60;
inline constexpr int kp_9           = 0x61;
inline constexpr int kp_0           = 0x62;
inline constexpr int kp_period      = 0x63;
inline constexpr int non_us_backslash = 0x64;
inline constexpr int application    = 0x65;
inline constexpr int kp_equals      = 0x67;
inline constexpr int kp_comma       = 0x85;
inline constexpr int left_ctrl      = 0xE0;
inline constexpr int left_shift     = 0xE1;
inline constexpr int left_alt       = 0xE2;
inline constexpr int left_gui       = 0xE3;
inline constexpr int right_ctrl     = 0xE4;
inline constexpr int right_shift    = 0xE5;
inline constexpr int right_alt      = 0xE6;
inline constexpr int right_gui      = 0xE7;
// clang-format on

// Every usage ID that a back-end reports runs below this bound.
inline constexpr int usage_count = 512;

}  // namespace quelfar::host::usb
