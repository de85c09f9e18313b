/*
 * Turns a keyboard scan code into the USB usage ID that the keyboard code shared by the hosts
 * works with. A constant table holds one row for each make code, with two answers side by side,
 * and the lookup picks the row by the code and the answer by the extended bit. No state is kept
 * between calls, so a key's press and its release give the same usage as long as code and bit are
 * the same. The result 0 stands for no key, and the console host tests for it before it tells its
 * keyboard of a key going down or up.
 */
#include "host/windows/windows_scan_codes.hpp"

#include <array>

#include "host/common/usb_keys.hpp"

namespace quelfar::host::windows {
namespace {

// One make code and the keys it names without and with the extended bit (0: no key).
struct ScanRow {
    // The code without its E0 prefix, which is carried by the extended bit alone: a value such as
    // 0xE048 would match no row. Each code has one row, since a second would never be reached.
    unsigned scan_code;
    // 0 where the code names a key only with the extended bit, as 0x5B to 0x5D do.
    int plain;
    // 0 here is an answer, not a gap to fill from the plain column: 0x2A with the extended bit
    // gives no key, not the left Shift.
    int extended;
};

// clang-format off
//  scan   plain                  extended (E0)
constexpr std::array<ScanRow, 89> scan_table{{
    {0x01, usb::escape,           0},
    {0x02, usb::digit_1,          0},
    {0x03, usb::digit_2,          0},
    {0x04, usb::digit_3,          0},
    {0x05, usb::digit_4,          0},
    {0x06, usb::digit_5,          0},
    {0x07, usb::digit_6,          0},
    {0x08, usb::digit_7,          0},
    {0x09, usb::digit_8,          0},
    {0x0A, usb::digit_9,          0},
    {0x0B, usb::digit_0,          0},
    {0x0C, usb::minus,            0},
    {0x0D, usb::equals,           0},
    {0x0E, usb::backspace,        0},
    {0x0F, usb::tab,              0},
    {0x10, usb::q,                0},
    {0x11, usb::w,                0},
    {0x12, usb::e,                0},
    {0x13, usb::r,                0},
    {0x14, usb::t,                0},
    {0x15, usb::y,                0},
    {0x16, usb::u,                0},
    {0x17, usb::i,                0},
    {0x18, usb::o,                0},
    {0x19, usb::p,                0},
    {0x1A, usb::left_bracket,     0},
    {0x1B, usb::right_bracket,    0},
    {0x1C, usb::enter,            usb::kp_enter},
    {0x1D, usb::left_ctrl,        usb::right_ctrl},
    {0x1E, usb::a,                0},
    {0x1F, usb::s,                0},
    {0x20, usb::d,                0},
    {0x21, usb::f,                0},
    {0x22, usb::g,                0},
    {0x23, usb::h,                0},
    {0x24, usb::j,                0},
    {0x25, usb::k,                0},
    {0x26, usb::l,                0},
    {0x27, usb::semicolon,        0},
    {0x28, usb::apostrophe,       0},
    {0x29, usb::grave,            0},
    {0x2A, usb::left_shift,       0},
    {0x2B, usb::backslash,        0},
    {0x2C, usb::z,                0},
    {0x2D, usb::x,                0},
    {0x2E, usb::c,                0},
    {0x2F, usb::v,                0},
    {0x30, usb::b,                0},
    {0x31, usb::n,                0},
    {0x32, usb::m,                0},
    {0x33, usb::comma,            0},
    {0x34, usb::period,           0},
    {0x35, usb::slash,            usb::kp_divide},
    {0x36, usb::right_shift,      0},
    {0x37, usb::kp_multiply,      usb::print_screen},
    {0x38, usb::left_alt,         usb::right_alt},
    {0x39, usb::space,            0},
    {0x3A, usb::caps_lock,        0},
    {0x3B, usb::f1,               0},
    {0x3C, usb::f2,               0},
    {0x3D, usb::f3,               0},
    {0x3E, usb::f4,               0},
    {0x3F, usb::f5,               0},
    {0x40, usb::f6,               0},
    {0x41, usb::f7,               0},
    {0x42, usb::f8,               0},
    {0x43, usb::f9,               0},
    {0x44, usb::f10,              0},
    {0x45, usb::pause,            usb::num_lock},
    {0x46, usb::scroll_lock,      usb::pause},
    {0x47, usb::kp_7,             usb::home},
    {0x48, usb::kp_8,             usb::up},
    {0x49, usb::kp_9,             usb::page_up},
    {0x4A, usb::kp_minus,         0},
    {0x4B, usb::kp_4,             usb::left},
    {0x4C, usb::kp_5,             0},
    {0x4D, usb::kp_6,             usb::right},
    {0x4E, usb::kp_plus,          0},
    {0x4F, usb::kp_1,             usb::end},
    {0x50, usb::kp_2,             usb::down},
    {0x51, usb::kp_3,             usb::page_down},
    {0x52, usb::kp_0,             usb::insert},
    {0x53, usb::kp_period,        usb::delete_forward},
    {0x56, usb::non_us_backslash, 0},
    {0x57, usb::f11,              0},
    {0x58, usb::f12,              0},
    {0x5B, 0,                     usb::left_gui},
    {0x5C, 0,                     usb::right_gui},
    {0x5D, 0,                     usb::application},
}};
// clang-format on

}  // namespace

// For example, 0x48 gives usb::kp_8 without the extended bit and usb::up with it; 0x5B gives 0
// without it and usb::left_gui with it.
int usb_usage_for_scan_code(unsigned scan_code, bool extended) {
    // A search by value, not an index: the codes start at 1 and skip 0x54, 0x55, 0x59 and 0x5A, so
    // a row's position is not its code.
    for (const ScanRow& row : scan_table) {
        if (row.scan_code == scan_code) return extended ? row.extended : row.plain;
    }
    return 0;
}

}  // namespace quelfar::host::windows
