/*
 * Turns a key's evdev code or its xkb keysym into a USB usage, by lookup in constant tables with
 * no state kept between calls. XkbKeyboard::usage_of picks the route: the evdev one when the
 * keymap numbers its keys that way or there is no keymap yet, the keysym one otherwise. The evdev
 * route indexes a dense table for codes up to 88 and searches a short list for the others. The
 * keysym route computes letters, digits and function keys from their ranges and searches a list
 * for the rest. Both give nothing for a key they do not know.
 */
#include "host/wayland/wayland_keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cstddef>
#include <utility>

#include "host/common/usb_keys.hpp"

namespace quelfar::host::wayland {
namespace {

// The keys of the PC keyboard, by set-1 scan code, which is their evdev code (0: no key).
// clang-format off
constexpr std::array<std::uint8_t, 89> usage_by_scan_code{
    0,               usb::escape,     usb::digit_1,      usb::digit_2,       usb::digit_3,    // 0x00
    usb::digit_4,    usb::digit_5,    usb::digit_6,      usb::digit_7,       usb::digit_8,    // 0x05
    usb::digit_9,    usb::digit_0,    usb::minus,        usb::equals,        usb::backspace,  // 0x0A
    usb::tab,        usb::q,          usb::w,            usb::e,             usb::r,          // 0x0F
    usb::t,          usb::y,          usb::u,            usb::i,             usb::o,          // 0x14
    usb::p,          usb::left_bracket, usb::right_bracket, usb::enter,      usb::left_ctrl,  // 0x19
    usb::a,          usb::s,          usb::d,            usb::f,             usb::g,          // 0x1E
    usb::h,          usb::j,          usb::k,            usb::l,             usb::semicolon,  // 0x23
    usb::apostrophe, usb::grave,      usb::left_shift,   usb::backslash,     usb::z,          // 0x28
    usb::x,          usb::c,          usb::v,            usb::b,             usb::n,          // 0x2D
    usb::m,          usb::comma,      usb::period,       usb::slash,         usb::right_shift, // 0x32
    usb::kp_multiply, usb::left_alt,  usb::space,        usb::caps_lock,     usb::f1,         // 0x37
    usb::f2,         usb::f3,         usb::f4,           usb::f5,            usb::f6,         // 0x3C
    usb::f7,         usb::f8,         usb::f9,           usb::f10,           usb::num_lock,   // 0x41
    usb::scroll_lock, usb::kp_7,      usb::kp_8,         usb::kp_9,          usb::kp_minus,   // 0x46
    usb::kp_4,       usb::kp_5,       usb::kp_6,         usb::kp_plus,       usb::kp_1,       // 0x4B
    usb::kp_2,       usb::kp_3,       usb::kp_0,         usb::kp_period,     0,               // 0x50
    0,               usb::non_us_backslash, usb::f11,    usb::f12,                            // 0x55
};

// The enhanced keyboard's keys (sent after E0), by evdev code.
constexpr std::array<std::pair<std::uint16_t, std::uint8_t>, 18> usage_by_extended_code{{
    {96,  usb::kp_enter},    // E0 1C
    {97,  usb::right_ctrl},  // E0 1D
    {98,  usb::kp_divide},   // E0 35
    {99,  usb::print_screen},// E0 37
    {100, usb::right_alt},   // E0 38
    {102, usb::home},        // E0 47
    {103, usb::up},          // E0 48
    {104, usb::page_up},     // E0 49
    {105, usb::left},        // E0 4B
    {106, usb::right},       // E0 4D
    {107, usb::end},         // E0 4F
    {108, usb::down},        // E0 50
    {109, usb::page_down},   // E0 51
    {110, usb::insert},      // E0 52
    {111, usb::delete_forward}, // E0 53
    {119, usb::pause},       // E1 1D 45
    {125, usb::left_gui},    // E0 5B
    {126, usb::right_gui},   // E0 5C
}};

// The keys that no character names, by keysym.
constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 44> usage_by_named_keysym{{
    {XKB_KEY_Return, usb::enter},         {XKB_KEY_Escape, usb::escape},     {XKB_KEY_BackSpace, usb::backspace},
    {XKB_KEY_Tab, usb::tab},              {XKB_KEY_ISO_Left_Tab, usb::tab},  {XKB_KEY_space, usb::space},
    {XKB_KEY_Home, usb::home},            {XKB_KEY_Up, usb::up},             {XKB_KEY_Prior, usb::page_up},
    {XKB_KEY_Left, usb::left},            {XKB_KEY_Right, usb::right},       {XKB_KEY_End, usb::end},
    {XKB_KEY_Down, usb::down},            {XKB_KEY_Next, usb::page_down},    {XKB_KEY_Insert, usb::insert},
    {XKB_KEY_Delete, usb::delete_forward}, {XKB_KEY_Print, usb::print_screen}, {XKB_KEY_Pause, usb::pause},
    {XKB_KEY_Break, usb::pause},          {XKB_KEY_KP_Enter, usb::kp_enter}, {XKB_KEY_KP_Divide, usb::kp_divide},
    {XKB_KEY_KP_Multiply, usb::kp_multiply}, {XKB_KEY_KP_Subtract, usb::kp_minus}, {XKB_KEY_KP_Add, usb::kp_plus},
    {XKB_KEY_KP_Home, usb::kp_7},         {XKB_KEY_KP_Up, usb::kp_8},        {XKB_KEY_KP_Prior, usb::kp_9},
    {XKB_KEY_KP_Left, usb::kp_4},         {XKB_KEY_KP_Begin, usb::kp_5},     {XKB_KEY_KP_Right, usb::kp_6},
    {XKB_KEY_KP_End, usb::kp_1},          {XKB_KEY_KP_Down, usb::kp_2},      {XKB_KEY_KP_Next, usb::kp_3},
    {XKB_KEY_KP_Insert, usb::kp_0},       {XKB_KEY_KP_Delete, usb::kp_period}, {XKB_KEY_minus, usb::minus},
    {XKB_KEY_equal, usb::equals},         {XKB_KEY_bracketleft, usb::left_bracket}, {XKB_KEY_bracketright, usb::right_bracket},
    {XKB_KEY_backslash, usb::backslash},  {XKB_KEY_semicolon, usb::semicolon}, {XKB_KEY_apostrophe, usb::apostrophe},
    {XKB_KEY_grave, usb::grave},          {XKB_KEY_comma, usb::comma},
}};
// clang-format on

}  // namespace

// A usage of 0 in the dense table marks a gap and never leaves this function: callers see an empty
// optional instead, so they need no test for 0. Code 30 gives usb::a straight from the dense
// table, 103 gives usb::up from the list, and 101, which is in neither, gives nothing.
std::optional<int> usage_of_evdev_code(std::uint32_t evdev_code) {
    // The size is the bound for the index below, so a code of any value from the compositor stays
    // inside the array; 88 (F12) is the last one it holds.
    if (evdev_code < usage_by_scan_code.size()) {
        const int usage = usage_by_scan_code[evdev_code];
        // Codes 0, 84 and 85 are the gaps. They can end here without a search of the second table,
        // whose codes start at 96.
        if (usage != 0) return usage;
        return std::nullopt;
    }
    // Searched from the front, since these codes are sparse; each stands in the list once, so the
    // order of the entries does not matter.
    for (const auto& [code, usage] : usage_by_extended_code) {
        if (code == evdev_code) return usage;
    }
    return std::nullopt;
}

// Shift is not part of the answer: both cases of a letter give one usage, and the modifiers reach
// the physical keyboard separately. A keysym without a usage is no error, as XkbKeyboard::key_down
// then goes on to the text the key produces.
std::optional<int> usage_of_keysym(std::uint32_t keysym) {
    // Letters run in the same order in keysyms and in USB usages, so the distance from the first
    // carries over: XKB_KEY_q is 16 past XKB_KEY_a and gives usb::a + 16. The range test comes
    // first, so the unsigned subtraction cannot wrap.
    if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return usb::a + static_cast<int>(keysym - XKB_KEY_a);
    if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return usb::a + static_cast<int>(keysym - XKB_KEY_A);
    // 0 needs its own line: its keysym comes before that of 1, but its USB usage comes after that
    // of 9.
    if (keysym >= XKB_KEY_1 && keysym <= XKB_KEY_9) return usb::digit_1 + static_cast<int>(keysym - XKB_KEY_1);
    if (keysym == XKB_KEY_0) return usb::digit_0;
    // Stops at F12, the last function key in the scan code table too.
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F12) return usb::f1 + static_cast<int>(keysym - XKB_KEY_F1);
    if (keysym == XKB_KEY_period) return usb::period;
    if (keysym == XKB_KEY_slash) return usb::slash;
    // Several keysyms may share a usage, as Tab and ISO_Left_Tab (Tab with Shift) or Pause and
    // Break do, but a keysym must have one entry only, since the first match wins.
    for (const auto& [named, usage] : usage_by_named_keysym) {
        if (named == keysym) return usage;
    }
    // Shifted symbols such as XKB_KEY_exclam end here, and so do the modifier keys' own keysyms.
    return std::nullopt;
}

}  // namespace quelfar::host::wayland
