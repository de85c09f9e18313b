// The terminal key decoder's tables: which byte sequences and which characters name which key of
// the PC keyboard, and with which modifiers. Read by host/common/terminal_keys.cpp only; a table
// of its own file, as it is most of the decoder's lines.
#pragma once

#include <array>
#include <cstdint>

#include "host/common/pc_keys.hpp"

namespace quelfar::host::terminal_key_table {

// --- The PC keyboard: its key table (host/common/pc_keys), with the modifiers as bits

// Modifier keys held, as bits.
using Modifiers = std::uint8_t;
inline constexpr Modifiers with_shift = 1;
inline constexpr Modifiers with_alt = 2;
inline constexpr Modifiers with_ctrl = 4;

// --- Sequence forms

// How a key sequence begins.
enum class Intro : std::uint8_t {
    csi,            // ESC [
    ss3,            // ESC O
    csi_or_ss3,     // either
    linux_console,  // ESC [ [
};

struct LetterForm {
    Intro intro;
    char final_byte;
    PcKeyName key;
    Modifiers implied;  // modifiers that the form itself stands for
};

// Sequences that end in a letter: ESC [ A, ESC O P, and with modifiers ESC [ 1;5A, ESC O 5P.
// clang-format off
inline constexpr std::array<LetterForm, 26> letter_forms{{
    //  intro                final  key                   implied
    {Intro::csi_or_ss3,      'A',   PcKeyName::up,        0},
    {Intro::csi_or_ss3,      'B',   PcKeyName::down,      0},
    {Intro::csi_or_ss3,      'C',   PcKeyName::right,     0},
    {Intro::csi_or_ss3,      'D',   PcKeyName::left,      0},
    {Intro::csi_or_ss3,      'E',   PcKeyName::kp_centre, 0},  // keypad 5 without Num Lock
    {Intro::csi_or_ss3,      'F',   PcKeyName::end,       0},
    {Intro::csi_or_ss3,      'H',   PcKeyName::home,      0},
    {Intro::csi_or_ss3,      'P',   PcKeyName::f1,        0},
    {Intro::csi_or_ss3,      'Q',   PcKeyName::f2,        0},
    {Intro::csi_or_ss3,      'R',   PcKeyName::f3,        0},
    {Intro::csi_or_ss3,      'S',   PcKeyName::f4,        0},
    {Intro::csi,             'G',   PcKeyName::kp_centre, 0},           // PuTTY
    {Intro::csi,             'Z',   PcKeyName::tab,       with_shift},  // back tab
    {Intro::csi,             'a',   PcKeyName::up,        with_shift},  // rxvt
    {Intro::csi,             'b',   PcKeyName::down,      with_shift},  // rxvt
    {Intro::csi,             'c',   PcKeyName::right,     with_shift},  // rxvt
    {Intro::csi,             'd',   PcKeyName::left,      with_shift},  // rxvt
    {Intro::ss3,             'a',   PcKeyName::up,        with_ctrl},   // rxvt
    {Intro::ss3,             'b',   PcKeyName::down,      with_ctrl},   // rxvt
    {Intro::ss3,             'c',   PcKeyName::right,     with_ctrl},   // rxvt
    {Intro::ss3,             'd',   PcKeyName::left,      with_ctrl},   // rxvt
    {Intro::linux_console,   'A',   PcKeyName::f1,        0},
    {Intro::linux_console,   'B',   PcKeyName::f2,        0},
    {Intro::linux_console,   'C',   PcKeyName::f3,        0},
    {Intro::linux_console,   'D',   PcKeyName::f4,        0},
    {Intro::linux_console,   'E',   PcKeyName::f5,        0},
}};
// clang-format on

struct NumberedForm {
    std::uint16_t number;
    PcKeyName key;
    Modifiers implied;
};

// Sequences ESC [ number ~ (VT220 style), with modifiers ESC [ number;m ~.
// clang-format off
inline constexpr std::array<NumberedForm, 28> numbered_forms{{
    // number  key                    implied
    {1,        PcKeyName::home,       0},
    {2,        PcKeyName::insert,     0},
    {3,        PcKeyName::del,        0},
    {4,        PcKeyName::end,        0},
    {5,        PcKeyName::page_up,    0},
    {6,        PcKeyName::page_down,  0},
    {7,        PcKeyName::home,       0},           // rxvt
    {8,        PcKeyName::end,        0},           // rxvt
    {11,       PcKeyName::f1,         0},
    {12,       PcKeyName::f2,         0},
    {13,       PcKeyName::f3,         0},
    {14,       PcKeyName::f4,         0},
    {15,       PcKeyName::f5,         0},
    {17,       PcKeyName::f6,         0},
    {18,       PcKeyName::f7,         0},
    {19,       PcKeyName::f8,         0},
    {20,       PcKeyName::f9,         0},
    {21,       PcKeyName::f10,        0},
    {23,       PcKeyName::f11,        0},           // also rxvt's Shift-F1: F11 wins
    {24,       PcKeyName::f12,        0},           // also rxvt's Shift-F2: F12 wins
    {25,       PcKeyName::f3,         with_shift},  // rxvt and the Linux console: F13 and on
    {26,       PcKeyName::f4,         with_shift},
    {28,       PcKeyName::f5,         with_shift},
    {29,       PcKeyName::f6,         with_shift},
    {31,       PcKeyName::f7,         with_shift},
    {32,       PcKeyName::f8,         with_shift},
    {33,       PcKeyName::f9,         with_shift},
    {34,       PcKeyName::f10,        with_shift},
}};
// clang-format on

struct NumberedFinal {
    char final_byte;
    Modifiers implied;
};

// The final bytes of numbered sequences: '~', and rxvt's forms with modifiers.
// clang-format off
inline constexpr std::array<NumberedFinal, 4> numbered_finals{{
    //  final  implied
    {'~',      0},
    {'^',      with_ctrl},
    {'$',      with_shift},
    {'@',      with_ctrl | with_shift},
}};
// clang-format on

struct KeypadCharacter {
    char final_byte;
    std::uint8_t character;
};

// The numeric keypad in application mode: ESC O and a letter for a key that types a character.
// clang-format off
inline constexpr std::array<KeypadCharacter, 18> keypad_characters{{
    {'M', 13},  {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
}};
// clang-format on

// --- Characters

struct ByteKey {
    char byte;
    PcKeyName key;
    Modifiers held;
};

// Bytes below 0x80 that stand for another key than their own code. Every other byte is the
// character of its own code: Enter 13, LF 10 (Ctrl-Enter), Tab 9, Ctrl-letter 1-26, ...
inline constexpr std::array<ByteKey, 2> control_keys{{
    {'\x00', PcKeyName::digit_2, with_ctrl},  // Ctrl-2: terminals send 0 for Ctrl-@ and Ctrl-Space
    {'\x7f', PcKeyName::backspace, 0},        // Backspace, as most terminals send it
}};

// ESC followed by one of these bytes: Alt with that key, as terminals that send Meta as ESC do.
// Letters of either case. ESC followed by a byte not listed is the Esc key, then that byte.
// clang-format off
inline constexpr std::array<ByteKey, 51> alt_keys{{
    {'q', PcKeyName::q, with_alt}, {'w', PcKeyName::w, with_alt}, {'e', PcKeyName::e, with_alt},
    {'r', PcKeyName::r, with_alt}, {'t', PcKeyName::t, with_alt}, {'y', PcKeyName::y, with_alt},
    {'u', PcKeyName::u, with_alt}, {'i', PcKeyName::i, with_alt}, {'o', PcKeyName::o, with_alt},
    {'p', PcKeyName::p, with_alt},
    {'a', PcKeyName::a, with_alt}, {'s', PcKeyName::s, with_alt}, {'d', PcKeyName::d, with_alt},
    {'f', PcKeyName::f, with_alt}, {'g', PcKeyName::g, with_alt}, {'h', PcKeyName::h, with_alt},
    {'j', PcKeyName::j, with_alt}, {'k', PcKeyName::k, with_alt}, {'l', PcKeyName::l, with_alt},
    {'z', PcKeyName::z, with_alt}, {'x', PcKeyName::x, with_alt}, {'c', PcKeyName::c, with_alt},
    {'v', PcKeyName::v, with_alt}, {'b', PcKeyName::b, with_alt}, {'n', PcKeyName::n, with_alt},
    {'m', PcKeyName::m, with_alt},
    {'1', PcKeyName::digit_1, with_alt}, {'2', PcKeyName::digit_2, with_alt},
    {'3', PcKeyName::digit_3, with_alt}, {'4', PcKeyName::digit_4, with_alt},
    {'5', PcKeyName::digit_5, with_alt}, {'6', PcKeyName::digit_6, with_alt},
    {'7', PcKeyName::digit_7, with_alt}, {'8', PcKeyName::digit_8, with_alt},
    {'9', PcKeyName::digit_9, with_alt}, {'0', PcKeyName::digit_0, with_alt},
    {'-', PcKeyName::minus, with_alt},   {'=', PcKeyName::equals, with_alt},
    // Keys whose Alt form is outside the extended key table.
    {'\r',   PcKeyName::enter,        with_alt},
    {'\t',   PcKeyName::tab,          with_alt},
    {'\x7f', PcKeyName::backspace,    with_alt},
    {'\x08', PcKeyName::backspace,    with_alt},
    {'[',    PcKeyName::left_bracket, with_alt},  // only when ESC [ begins no sequence
    {';',    PcKeyName::semicolon,    with_alt},
    {'\'',   PcKeyName::apostrophe,   with_alt},
    {'`',    PcKeyName::grave,        with_alt},
    {'\\',   PcKeyName::backslash,    with_alt},
    {',',    PcKeyName::comma,        with_alt},
    {'.',    PcKeyName::period,       with_alt},
    {'/',    PcKeyName::slash,        with_alt},
    // Alt-Space types the space.
    {' ',    PcKeyName::space,        with_alt},
}};
// clang-format on

// --- The progressive keyboard protocol: CSI code ; modifiers u

// A key that a code of the protocol names: the Unicode code of the character that the key types
// without modifiers (a, 1, [), or a code of its own for a key that types none (Esc 27, Enter 13,
// Tab 9, Backspace 127, the keypad's keys in the private use area). F13 to F35 (57376-57398)
// are not here: the PC keyboard has no such key.
struct CodedKey {
    std::uint32_t code;
    PcKeyName key;
    Modifiers implied;   // a shifted character's code stands for its key with Shift
    std::uint8_t typed;  // the character that the key types where the PC table says "typed" (or,
                         // for a keypad digit, without Ctrl or Alt), 0 for none
};

// The keys of the US layout that type a character, by the character typed without and with
// Shift, and the keys that type none. Letters are found by their range.
// clang-format off
inline constexpr std::array<CodedKey, 48> coded_characters{{
    //  code    key                       implied     typed
    {'1',       PcKeyName::digit_1,       0,          '1'}, {'!',  PcKeyName::digit_1,       with_shift, '!'},
    {'2',       PcKeyName::digit_2,       0,          '2'}, {'@',  PcKeyName::digit_2,       with_shift, '@'},
    {'3',       PcKeyName::digit_3,       0,          '3'}, {'#',  PcKeyName::digit_3,       with_shift, '#'},
    {'4',       PcKeyName::digit_4,       0,          '4'}, {'$',  PcKeyName::digit_4,       with_shift, '$'},
    {'5',       PcKeyName::digit_5,       0,          '5'}, {'%',  PcKeyName::digit_5,       with_shift, '%'},
    {'6',       PcKeyName::digit_6,       0,          '6'}, {'^',  PcKeyName::digit_6,       with_shift, '^'},
    {'7',       PcKeyName::digit_7,       0,          '7'}, {'&',  PcKeyName::digit_7,       with_shift, '&'},
    {'8',       PcKeyName::digit_8,       0,          '8'}, {'*',  PcKeyName::digit_8,       with_shift, '*'},
    {'9',       PcKeyName::digit_9,       0,          '9'}, {'(',  PcKeyName::digit_9,       with_shift, '('},
    {'0',       PcKeyName::digit_0,       0,          '0'}, {')',  PcKeyName::digit_0,       with_shift, ')'},
    {'-',       PcKeyName::minus,         0,          '-'}, {'_',  PcKeyName::minus,         with_shift, '_'},
    {'=',       PcKeyName::equals,        0,          '='}, {'+',  PcKeyName::equals,        with_shift, '+'},
    {'[',       PcKeyName::left_bracket,  0,          '['}, {'{',  PcKeyName::left_bracket,  with_shift, '{'},
    {']',       PcKeyName::right_bracket, 0,          ']'}, {'}',  PcKeyName::right_bracket, with_shift, '}'},
    {'\\',      PcKeyName::backslash,     0,          '\\'}, {'|', PcKeyName::backslash,     with_shift, '|'},
    {';',       PcKeyName::semicolon,     0,          ';'}, {':',  PcKeyName::semicolon,     with_shift, ':'},
    {'\'',      PcKeyName::apostrophe,    0,          '\''}, {'"', PcKeyName::apostrophe,    with_shift, '"'},
    {'`',       PcKeyName::grave,         0,          '`'}, {'~',  PcKeyName::grave,         with_shift, '~'},
    {',',       PcKeyName::comma,         0,          ','}, {'<',  PcKeyName::comma,         with_shift, '<'},
    {'.',       PcKeyName::period,        0,          '.'}, {'>',  PcKeyName::period,        with_shift, '>'},
    {'/',       PcKeyName::slash,         0,          '/'}, {'?',  PcKeyName::slash,         with_shift, '?'},
    {' ',       PcKeyName::space,         0,          ' '},
    {27,        PcKeyName::escape,        0,          0},
    {13,        PcKeyName::enter,         0,          0},
    {9,         PcKeyName::tab,           0,          0},
    {127,       PcKeyName::backspace,     0,          0},
    {8,         PcKeyName::backspace,     0,          0},
}};
// clang-format on

// The protocol's own codes for keys that type no character, or the keypad's: digits and the
// decimal point type their character without Ctrl or Alt (Num Lock on), and are the keypad's
// cursor keys with them, as on the PC.
// clang-format off
inline constexpr std::array<CodedKey, 31> coded_functional_keys{{
    //  code    key                       implied     typed
    {57361,     PcKeyName::print_screen,  0,          0},
    {57362,     PcKeyName::pause,         0,          0},
    {57399,     PcKeyName::kp_insert,     0,          '0'},
    {57400,     PcKeyName::kp_end,        0,          '1'},
    {57401,     PcKeyName::kp_down,       0,          '2'},
    {57402,     PcKeyName::kp_page_down,  0,          '3'},
    {57403,     PcKeyName::kp_left,       0,          '4'},
    {57404,     PcKeyName::kp_centre,     0,          '5'},
    {57405,     PcKeyName::kp_right,      0,          '6'},
    {57406,     PcKeyName::kp_home,       0,          '7'},
    {57407,     PcKeyName::kp_up,         0,          '8'},
    {57408,     PcKeyName::kp_page_up,    0,          '9'},
    {57409,     PcKeyName::kp_del,        0,          '.'},
    {57410,     PcKeyName::kp_divide,     0,          '/'},
    {57411,     PcKeyName::kp_multiply,   0,          '*'},
    {57412,     PcKeyName::kp_minus,      0,          '-'},
    {57413,     PcKeyName::kp_plus,       0,          '+'},
    {57414,     PcKeyName::kp_enter,      0,          0},
    {57417,     PcKeyName::kp_left,       0,          0},
    {57418,     PcKeyName::kp_right,      0,          0},
    {57419,     PcKeyName::kp_up,         0,          0},
    {57420,     PcKeyName::kp_down,       0,          0},
    {57421,     PcKeyName::kp_page_up,    0,          0},
    {57422,     PcKeyName::kp_page_down,  0,          0},
    {57423,     PcKeyName::kp_home,       0,          0},
    {57424,     PcKeyName::kp_end,        0,          0},
    {57425,     PcKeyName::kp_insert,     0,          0},
    {57426,     PcKeyName::kp_del,        0,          0},
    {57427,     PcKeyName::kp_centre,     0,          0},
    // The keypad's = and separator, which the PC's keypad lacks: the keys of their characters.
    {57415,     PcKeyName::equals,        0,          '='},
    {57416,     PcKeyName::comma,         0,          ','},
}};
// clang-format on

}  // namespace quelfar::host::terminal_key_table
