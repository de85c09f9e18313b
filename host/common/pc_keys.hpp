// The PC keyboard's key table: what each key of the enhanced (101/102-key) keyboard reports
// alone and with Shift, Ctrl or Alt, as the keyboard service puts it into the key buffer.
//
// The one table of every back-end. Each one names the key it was given in its own terms and
// looks it up here: the terminal decoder by the keys that its byte sequences name, the physical
// keyboard (the window, the page, Windows) by USB usage. So a key gives the same code on every
// back-end, and a fix to the table reaches them all.
//
// What the table says for one key and one modifier state:
//   - typed: the character that the key types in the user's layout (a letter, a digit, the
//     space); the back-end takes it from the text it receives, not from the table;
//   - a character code (Enter 13, Ctrl-A 1, ...);
//   - the character 0 and a scan code (F1 59, Alt-Q 16, and the codes that only the enhanced
//     keyboard reports: Ctrl-Up 141, Alt-Home 151, ...); poll_key gives the two-character string
//     for the codes of the lesson's key table and discards the others;
//   - Ctrl-Break;
//   - nothing: the PC reports no key (Ctrl-1, Alt with the keypad's centre key).
// With several modifiers held, Alt wins over Ctrl and Ctrl over Shift, as in the PC's keyboard
// service. The grey cursor keys report the codes of the keypad keys of the same name; only Alt
// tells them apart (Alt with a keypad digit enters a character by its code instead, which the
// physical keyboard does before it looks here).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keys.hpp"

namespace quelfar::host {

// The keys of the PC keyboard that report a code, by their US legends.
// clang-format off
enum class PcKeyName : std::uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    digit_1, digit_2, digit_3, digit_4, digit_5, digit_6, digit_7, digit_8, digit_9, digit_0,
    minus, equals, left_bracket, right_bracket, backslash, semicolon, apostrophe, grave,
    comma, period, slash, space,
    enter, escape, backspace, tab,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    // the grey cursor keys of the enhanced keyboard
    home, up, page_up, left, right, end, down, page_down, insert, del,
    // the numeric keypad as cursor keys (Num Lock off): keypad 7 is Home, 5 the centre key, ...
    kp_home, kp_up, kp_page_up, kp_left, kp_centre, kp_right, kp_end, kp_down, kp_page_down,
    kp_insert, kp_del,
    kp_divide, kp_multiply, kp_minus, kp_plus, kp_enter,
    print_screen, pause,
};
// clang-format on
inline constexpr int pc_key_name_count = static_cast<int>(PcKeyName::pause) + 1;

// The modifier keys held, as the PC keyboard knows them.
struct PcModifiers {
    bool shift{false};
    bool ctrl{false};
    bool alt{false};
    friend constexpr bool operator==(PcModifiers, PcModifiers) = default;
};

// What one key reports in one modifier state.
struct PcCode {
    enum class Kind : std::uint8_t {
        nothing,     // no key at all
        typed,       // the character that the key types in the layout
        character,   // the character `code`
        scan,        // the character 0 and the scan code `code`
        ctrl_break,  // Ctrl-Break
    };
    Kind kind{Kind::nothing};
    std::uint8_t code{0};
    friend constexpr bool operator==(PcCode, PcCode) = default;
};

// What `key` reports with `held`.
PcCode pc_code(PcKeyName key, PcModifiers held);

// The key event that `key` puts into the key buffer with `held`, or nothing (no key, or a
// character that the layout types).
std::optional<platform::PcKey> pc_key(PcKeyName key, PcModifiers held);

}  // namespace quelfar::host
