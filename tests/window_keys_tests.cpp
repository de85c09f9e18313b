// The window's keyboard: scan codes (USB usage IDs), modifiers and text input turned into PC key
// events.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WINDOW

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/common/physical_keyboard.hpp"
#include "host/common/usb_keys.hpp"
#include "host/sdl/window_keys.hpp"
#include "platform/keyboard.hpp"

namespace quelfar::host::sdl {
namespace {

using platform::PcKey;

// The project's usage IDs are SDL's scan codes, and its modifier bits SDL's, one for one.
struct SameCode {
    // Both sides are plain ints, so that SDL's scan codes and its modifier bits, which are
    // different enums, fit one table type and are compared as numbers.
    int ours;
    int sdl;
};
// clang-format off
//   ours                   SDL
constexpr std::array<SameCode, 109> same_scan_codes{{
    {usb::a,                SDL_SCANCODE_A},
    {usb::b,                SDL_SCANCODE_B},
    {usb::c,                SDL_SCANCODE_C},
    {usb::d,                SDL_SCANCODE_D},
    {usb::e,                SDL_SCANCODE_E},
    {usb::f,                SDL_SCANCODE_F},
    {usb::g,                SDL_SCANCODE_G},
    {usb::h,                SDL_SCANCODE_H},
    {usb::i,                SDL_SCANCODE_I},
    {usb::j,                SDL_SCANCODE_J},
    {usb::k,                SDL_SCANCODE_K},
    {usb::l,                SDL_SCANCODE_L},
    {usb::m,                SDL_SCANCODE_M},
    {usb::n,                SDL_SCANCODE_N},
    {usb::o,                SDL_SCANCODE_O},
    {usb::p,                SDL_SCANCODE_P},
    {usb::q,                SDL_SCANCODE_Q},
    {usb::r,                SDL_SCANCODE_R},
    {usb::s,                SDL_SCANCODE_S},
    {usb::t,                SDL_SCANCODE_T},
    {usb::u,                SDL_SCANCODE_U},
    {usb::v,                SDL_SCANCODE_V},
    {usb::w,                SDL_SCANCODE_W},
    {usb::x,                SDL_SCANCODE_X},
    {usb::y,                SDL_SCANCODE_Y},
    {usb::z,                SDL_SCANCODE_Z},
    {usb::digit_1,          SDL_SCANCODE_1},
    {usb::digit_2,          SDL_SCANCODE_2},
    {usb::digit_3,          SDL_SCANCODE_3},
    {usb::digit_4,          SDL_SCANCODE_4},
    {usb::digit_5,          SDL_SCANCODE_5},
    {usb::digit_6,          SDL_SCANCODE_6},
    {usb::digit_7,          SDL_SCANCODE_7},
    {usb::digit_8,          SDL_SCANCODE_8},
    {usb::digit_9,          SDL_SCANCODE_9},
    {usb::digit_0,          SDL_SCANCODE_0},
    {usb::enter,            SDL_SCANCODE_RETURN},
    {usb::escape,           SDL_SCANCODE_ESCAPE},
    {usb::backspace,        SDL_SCANCODE_BACKSPACE},
    {usb::tab,              SDL_SCANCODE_TAB},
    {usb::space,            SDL_SCANCODE_SPACE},
    {usb::minus,            SDL_SCANCODE_MINUS},
    {usb::equals,           SDL_SCANCODE_EQUALS},
    {usb::left_bracket,     SDL_SCANCODE_LEFTBRACKET},
    {usb::right_bracket,    SDL_SCANCODE_RIGHTBRACKET},
    {usb::backslash,        SDL_SCANCODE_BACKSLASH},
    {usb::non_us_hash,      SDL_SCANCODE_NONUSHASH},
    {usb::semicolon,        SDL_SCANCODE_SEMICOLON},
    {usb::apostrophe,       SDL_SCANCODE_APOSTROPHE},
    {usb::grave,            SDL_SCANCODE_GRAVE},
    {usb::comma,            SDL_SCANCODE_COMMA},
    {usb::period,           SDL_SCANCODE_PERIOD},
    {usb::slash,            SDL_SCANCODE_SLASH},
    {usb::caps_lock,        SDL_SCANCODE_CAPSLOCK},
    {usb::f1,               SDL_SCANCODE_F1},
    {usb::f2,               SDL_SCANCODE_F2},
    {usb::f3,               SDL_SCANCODE_F3},
    {usb::f4,               SDL_SCANCODE_F4},
    {usb::f5,               SDL_SCANCODE_F5},
    {usb::f6,               SDL_SCANCODE_F6},
    {usb::f7,               SDL_SCANCODE_F7},
    {usb::f8,               SDL_SCANCODE_F8},
    {usb::f9,               SDL_SCANCODE_F9},
    {usb::f10,              SDL_SCANCODE_F10},
    {usb::f11,              SDL_SCANCODE_F11},
    {usb::f12,              SDL_SCANCODE_F12},
    {usb::print_screen,     SDL_SCANCODE_PRINTSCREEN},
    {usb::scroll_lock,      SDL_SCANCODE_SCROLLLOCK},
    {usb::pause,            SDL_SCANCODE_PAUSE},
    {usb::insert,           SDL_SCANCODE_INSERT},
    {usb::home,             SDL_SCANCODE_HOME},
    {usb::page_up,          SDL_SCANCODE_PAGEUP},
    {usb::delete_forward,   SDL_SCANCODE_DELETE},
    {usb::end,              SDL_SCANCODE_END},
    {usb::page_down,        SDL_SCANCODE_PAGEDOWN},
    {usb::right,            SDL_SCANCODE_RIGHT},
    {usb::left,             SDL_SCANCODE_LEFT},
    {usb::down,             SDL_SCANCODE_DOWN},
    {usb::up,               SDL_SCANCODE_UP},
    {usb::num_lock,         SDL_SCANCODE_NUMLOCKCLEAR},
    {usb::kp_divide,        SDL_SCANCODE_KP_DIVIDE},
    {usb::kp_multiply,      SDL_SCANCODE_KP_MULTIPLY},
    {usb::kp_minus,         SDL_SCANCODE_KP_MINUS},
    {usb::kp_plus,          SDL_SCANCODE_KP_PLUS},
    {usb::kp_enter,         SDL_SCANCODE_KP_ENTER},
    {usb::kp_1,             SDL_SCANCODE_KP_1},
    {usb::kp_2,             SDL_SCANCODE_KP_2},
    {usb::kp_3,             SDL_SCANCODE_KP_3},
    {usb::kp_4,             SDL_SCANCODE_KP_4},
    {usb::kp_5,             SDL_SCANCODE_KP_5},
    {usb::kp_6,             SDL_SCANCODE_KP_6},
    {usb::kp_7,             SDL_SCANCODE_KP_7},
    {usb::kp_8,             SDL_SCANCODE_KP_8},
    {usb::kp_9,             SDL_SCANCODE_KP_9},
    {usb::kp_0,             SDL_SCANCODE_KP_0},
    {usb::kp_period,        SDL_SCANCODE_KP_PERIOD},
    {usb::non_us_backslash, SDL_SCANCODE_NONUSBACKSLASH},
    {usb::application,      SDL_SCANCODE_APPLICATION},
    {usb::kp_equals,        SDL_SCANCODE_KP_EQUALS},
    {usb::kp_comma,         SDL_SCANCODE_KP_COMMA},
    {usb::left_ctrl,        SDL_SCANCODE_LCTRL},
    {usb::left_shift,       SDL_SCANCODE_LSHIFT},
    {usb::left_alt,         SDL_SCANCODE_LALT},
    {usb::left_gui,         SDL_SCANCODE_LGUI},
    {usb::right_ctrl,       SDL_SCANCODE_RCTRL},
    {usb::right_shift,      SDL_SCANCODE_RSHIFT},
    {usb::right_alt,        SDL_SCANCODE_RALT},
    {usb::right_gui,        SDL_SCANCODE_RGUI},
    {usb::usage_count,     SDL_NUM_SCANCODES},
}};
// The row count is written out and must follow the rows: too small a count does not compile, while
// too large a one leaves trailing {0, 0} pairs, which compare equal and would hide a forgotten
// row.
constexpr std::array<SameCode, 8> same_modifier_bits{{
    {sdl_mod::left_shift,  KMOD_LSHIFT},
    {sdl_mod::right_shift, KMOD_RSHIFT},
    {sdl_mod::left_ctrl,   KMOD_LCTRL},
    {sdl_mod::right_ctrl,  KMOD_RCTRL},
    {sdl_mod::left_alt,    KMOD_LALT},
    {sdl_mod::right_alt,   KMOD_RALT},
    {sdl_mod::num_lock,    KMOD_NUM},
    {sdl_mod::caps_lock,   KMOD_CAPS},
}};
// clang-format on
template <std::size_t count>
constexpr bool all_same(const std::array<SameCode, count>& table) {
    // Runs at compile time in the two assertions below, so a mismatch stops the build of this file
    // before any test can run. The size is a template parameter because the two tables differ in
    // length.
    for (const SameCode& code : table) {
        if (code.ours != code.sdl) return false;
    }
    return true;
}
// The tests below rely on this when they hand SDL scan codes straight to pc_key_for and
// PhysicalKeyboard, which take usage IDs. The table's last row is no key: it compares the two
// limits, so a loop up to SDL's limit covers the project's range too.
static_assert(all_same(same_scan_codes), "a usage ID differs from SDL's scan code");
static_assert(all_same(same_modifier_bits), "a modifier bit differs from SDL's");

// The fields are set by position: Shift, Ctrl, Alt, Num Lock. Reordering them in KeyModifiers
// would still compile and would quietly change what every case below presses.
constexpr KeyModifiers plain{};
constexpr KeyModifiers shift{true, false, false, false};
constexpr KeyModifiers ctrl{false, true, false, false};
constexpr KeyModifiers alt{false, false, true, false};
constexpr KeyModifiers num_lock{false, false, false, true};
constexpr KeyModifiers shift_num_lock{true, false, false, true};

// One key press and what it must give. An empty `expected` means that the press itself yields no
// key, either because its character comes later as text or because the PC has no code for it.
struct KeyCase {
    const char* what;
    int scancode;
    KeyModifiers modifiers;
    std::optional<PcKey> expected;
};

// These two return an optional so that a table cell can hold either a key or std::nullopt. The
// first gives a key that carries a character, the second an extended key, whose character is 0 and
// whose scan holds the code ("0 and 3" for Ctrl-2).
std::optional<PcKey> character(std::uint8_t code) { return PcKey::from_character(code); }
std::optional<PcKey> scan(std::uint8_t code) { return PcKey::from_scan(code); }

// Calls pc_key_for directly, with no PhysicalKeyboard and so no state between the cases: each row
// depends on its scan code and modifiers alone, and the rows may stand in any order.
TEST(WindowKeys, KeysOfTheKeyTableGiveThePcCodes) {
    // Many codes follow a rule. Ctrl with a letter gives its place in the alphabet (C is 3, Z is
    // 26). F1 to F10 run on from a base for each modifier: 59 plain, 84 with Shift, 94 with Ctrl,
    // 104 with Alt, so Alt-F10 is 104 + 9 = 113. F11 and F12 lie apart, in pairs from 133. On the
    // keypad Shift reverses Num Lock, so exactly one of the two makes a digit, while Ctrl gives
    // the cursor key's code even with Num Lock on.
    const std::vector<KeyCase> cases{
        {"Enter", SDL_SCANCODE_RETURN, plain, character(13)},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, num_lock, character(13)},
        {"Ctrl-Enter is line feed", SDL_SCANCODE_RETURN, ctrl, character(10)},
        {"Esc", SDL_SCANCODE_ESCAPE, plain, character(27)},
        {"Backspace", SDL_SCANCODE_BACKSPACE, plain, character(8)},
        {"Ctrl-Backspace", SDL_SCANCODE_BACKSPACE, ctrl, character(127)},
        {"Tab", SDL_SCANCODE_TAB, plain, character(9)},
        {"Shift-Tab", SDL_SCANCODE_TAB, shift, scan(15)},
        {"Ctrl-A", SDL_SCANCODE_A, ctrl, character(1)},
        {"Ctrl-C", SDL_SCANCODE_C, ctrl, character(3)},
        {"Ctrl-Z", SDL_SCANCODE_Z, ctrl, character(26)},
        {"Ctrl-Shift-C is still Ctrl-C", SDL_SCANCODE_C, KeyModifiers{true, true, false, false}, character(3)},
        {"Ctrl-2 is 0 and 3", SDL_SCANCODE_2, ctrl, scan(3)},
        {"Ctrl-6", SDL_SCANCODE_6, ctrl, character(30)},
        {"Ctrl-minus", SDL_SCANCODE_MINUS, ctrl, character(31)},
        {"Ctrl-[", SDL_SCANCODE_LEFTBRACKET, ctrl, character(27)},
        {"Alt-Q", SDL_SCANCODE_Q, alt, scan(16)},
        {"Alt-P", SDL_SCANCODE_P, alt, scan(25)},
        {"Alt-A", SDL_SCANCODE_A, alt, scan(30)},
        {"Alt-L", SDL_SCANCODE_L, alt, scan(38)},
        {"Alt-Z", SDL_SCANCODE_Z, alt, scan(44)},
        {"Alt-M", SDL_SCANCODE_M, alt, scan(50)},
        {"Alt before Ctrl", SDL_SCANCODE_C, KeyModifiers{false, true, true, false}, scan(46)},
        {"Alt-1", SDL_SCANCODE_1, alt, scan(120)},
        {"Alt-0", SDL_SCANCODE_0, alt, scan(129)},
        {"Alt-minus", SDL_SCANCODE_MINUS, alt, scan(130)},
        {"Alt-equals", SDL_SCANCODE_EQUALS, alt, scan(131)},
        {"F1", SDL_SCANCODE_F1, plain, scan(59)},
        {"F10", SDL_SCANCODE_F10, plain, scan(68)},
        {"Shift-F1", SDL_SCANCODE_F1, shift, scan(84)},
        {"Ctrl-F1", SDL_SCANCODE_F1, ctrl, scan(94)},
        {"Alt-F10", SDL_SCANCODE_F10, alt, scan(113)},
        {"F11", SDL_SCANCODE_F11, plain, scan(133)},
        {"F12", SDL_SCANCODE_F12, plain, scan(134)},
        {"Shift-F12", SDL_SCANCODE_F12, shift, scan(136)},
        {"Ctrl-F11", SDL_SCANCODE_F11, ctrl, scan(137)},
        {"Alt-F12", SDL_SCANCODE_F12, alt, scan(140)},
        {"Home", SDL_SCANCODE_HOME, plain, scan(71)},
        {"Up", SDL_SCANCODE_UP, plain, scan(72)},
        {"PgUp", SDL_SCANCODE_PAGEUP, plain, scan(73)},
        {"Left", SDL_SCANCODE_LEFT, plain, scan(75)},
        {"Right", SDL_SCANCODE_RIGHT, plain, scan(77)},
        {"End", SDL_SCANCODE_END, plain, scan(79)},
        {"Down", SDL_SCANCODE_DOWN, plain, scan(80)},
        {"PgDn", SDL_SCANCODE_PAGEDOWN, plain, scan(81)},
        {"Ins", SDL_SCANCODE_INSERT, plain, scan(82)},
        {"Del", SDL_SCANCODE_DELETE, plain, scan(83)},
        {"Shift-Up is Up", SDL_SCANCODE_UP, shift, scan(72)},
        {"Ctrl-PrtSc", SDL_SCANCODE_PRINTSCREEN, ctrl, scan(114)},
        {"Ctrl-Left", SDL_SCANCODE_LEFT, ctrl, scan(115)},
        {"Ctrl-Right", SDL_SCANCODE_RIGHT, ctrl, scan(116)},
        {"Ctrl-End", SDL_SCANCODE_END, ctrl, scan(117)},
        {"Ctrl-PgDn", SDL_SCANCODE_PAGEDOWN, ctrl, scan(118)},
        {"Ctrl-Home", SDL_SCANCODE_HOME, ctrl, scan(119)},
        {"Ctrl-PgUp", SDL_SCANCODE_PAGEUP, ctrl, scan(132)},
        {"Ctrl+Pause is Ctrl-Break", SDL_SCANCODE_PAUSE, ctrl, PcKey::ctrl_break()},
        {"Pause alone gives nothing", SDL_SCANCODE_PAUSE, plain, std::nullopt},
        {"PrtSc alone gives nothing", SDL_SCANCODE_PRINTSCREEN, plain, std::nullopt},
        {"F13 is no PC key", SDL_SCANCODE_F13, plain, std::nullopt},
        {"Shift-F24 is no PC key", SDL_SCANCODE_F24, shift, std::nullopt},
        {"a letter comes as text", SDL_SCANCODE_A, plain, std::nullopt},
        {"a shifted letter comes as text", SDL_SCANCODE_A, shift, std::nullopt},
        {"space comes as text", SDL_SCANCODE_SPACE, plain, std::nullopt},
        {"Ctrl-1 is no PC key", SDL_SCANCODE_1, ctrl, std::nullopt},
        // Keys outside the lesson's table give the enhanced keyboard's codes, as in the terminal;
        // poll_key discards them.
        {"Ctrl-Up", SDL_SCANCODE_UP, ctrl, scan(141)},
        {"Alt-Up", SDL_SCANCODE_UP, alt, scan(152)},
        {"Alt-Home", SDL_SCANCODE_HOME, alt, scan(151)},
        {"Alt-Del", SDL_SCANCODE_DELETE, alt, scan(163)},
        {"Ctrl-Tab", SDL_SCANCODE_TAB, ctrl, scan(148)},
        {"Alt-Esc", SDL_SCANCODE_ESCAPE, alt, scan(1)},
        {"Alt-keypad Enter", SDL_SCANCODE_KP_ENTER, alt, scan(166)},
        {"Ctrl-keypad minus", SDL_SCANCODE_KP_MINUS, ctrl, scan(142)},
        {"Alt-semicolon", SDL_SCANCODE_SEMICOLON, alt, scan(39)},
        {"Ctrl-semicolon is no PC key", SDL_SCANCODE_SEMICOLON, ctrl, std::nullopt},
        {"a modifier key alone", SDL_SCANCODE_LSHIFT, shift, std::nullopt},
        {"keypad 7 without Num Lock is Home", SDL_SCANCODE_KP_7, plain, scan(71)},
        {"keypad 3 without Num Lock is PgDn", SDL_SCANCODE_KP_3, plain, scan(81)},
        {"keypad 0 without Num Lock is Ins", SDL_SCANCODE_KP_0, plain, scan(82)},
        {"keypad period without Num Lock is Del", SDL_SCANCODE_KP_PERIOD, plain, scan(83)},
        {"keypad 5 without Num Lock is the centre key", SDL_SCANCODE_KP_5, plain, scan(76)},
        {"Ctrl-keypad 5", SDL_SCANCODE_KP_5, ctrl, scan(143)},
        {"Alt-keypad 7 is no cursor key: Alt's keypad digits enter a code", SDL_SCANCODE_KP_7, alt, std::nullopt},
        {"keypad 7 with Num Lock is a digit, as text", SDL_SCANCODE_KP_7, num_lock, std::nullopt},
        {"Shift-keypad 7 without Num Lock is a digit", SDL_SCANCODE_KP_7, shift, std::nullopt},
        {"Shift-keypad 7 with Num Lock is Home", SDL_SCANCODE_KP_7, shift_num_lock, scan(71)},
        {"Ctrl-keypad 7 is Ctrl-Home", SDL_SCANCODE_KP_7, KeyModifiers{false, true, false, true}, scan(119)},
    };
    for (const KeyCase& c : cases) {
        // The row's name goes into the failure message, since the scan code and modifiers alone
        // would be hard to find in the table. EXPECT lets the remaining rows run after a failure.
        EXPECT_EQ(pc_key_for(c.scancode, c.modifiers), c.expected) << c.what;
    }
}

// Every key of the lesson's key table can be typed in the window; beyond it, the window gives
// just the codes that the enhanced keyboard adds (Alt-Esc 1, Alt-Enter 28, Ctrl-Up 141, Alt-Home
// 151, ...): over every SDL scan code in every modifier state.
TEST(WindowKeys, TheExtendedKeysAreThoseOfTheKeyTableAndTheEnhancedKeyboard) {
    // The codes that pc_key_for gives although platform::is_extended_key refuses them. The list is
    // compared for equality below, so a new mapping outside the lesson's table must be entered
    // here, and a mapping taken away must be removed.
    const std::set<int> enhanced_only{1,   14,  26,  27,  28,  39,  40,  41,  43,  51,  52,  53,  55,
                                      74,  76,  78,  141, 142, 143, 144, 145, 146, 147, 148, 149, 150,
                                      151, 152, 153, 155, 157, 159, 160, 161, 162, 163, 164, 165, 166};
    // Sets, because several presses share a code: Up, Shift-Up and keypad 8 without Num Lock all
    // give 72. Only whether a code occurs matters, not how often.
    std::set<int> given;
    std::set<int> given_outside;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        // Four modifiers make 16 states, one bit each in the order of KeyModifiers' fields. For
        // example, bits = 6 is binary 0110: Ctrl and Alt held, Shift and Num Lock off.
        for (unsigned bits = 0; bits < 16; ++bits) {
            const KeyModifiers modifiers{(bits & 1U) != 0, (bits & 2U) != 0, (bits & 4U) != 0, (bits & 8U) != 0};
            // Here the scan code goes through usage_of_sdl_scancode, since the loop also meets
            // numbers that are not in the table of equal codes above.
            const std::optional<PcKey> key = pc_key_for(usage_of_sdl_scancode(scancode), modifiers);
            // Leaves only extended keys. A key with a character is an ordinary one, and Ctrl-Break
            // is a key of its own kind, so the scan of neither may count as an extended code.
            if (!key || key->character != 0 || key->is_ctrl_break()) continue;
            if (platform::is_extended_key(key->scan)) {
                given.insert(key->scan);
            } else {
                given_outside.insert(key->scan);
            }
        }
    }
    // Starts at 1 and ends at 255, the last value that the cast to std::uint8_t keeps; at 256 it
    // would wrap to 0.
    for (int scan_code = 1; scan_code < 256; ++scan_code) {
        if (platform::is_extended_key(static_cast<std::uint8_t>(scan_code))) {
            // This is the direction from table to keyboard: each code that the lesson accepts must
            // have been produced by some press. The failure names the code that no key reaches.
            EXPECT_EQ(given.count(scan_code), 1U) << "no key gives scan " << scan_code;
        }
    }
    // The opposite direction: whatever the window gives beyond the lesson's table must be exactly
    // the listed codes, with none extra and none lost.
    EXPECT_EQ(given_outside, enhanced_only);
}

// SDL tells left from right, while KeyModifiers has a single flag for each kind, so either Shift
// gives the same result.
TEST(WindowKeys, SdlModifiersBecomePcModifiers) {
    EXPECT_EQ(modifiers_from_sdl(KMOD_NONE), plain);
    EXPECT_EQ(modifiers_from_sdl(KMOD_LSHIFT), shift);
    EXPECT_EQ(modifiers_from_sdl(KMOD_RSHIFT), shift);
    EXPECT_EQ(modifiers_from_sdl(KMOD_RCTRL), ctrl);
    EXPECT_EQ(modifiers_from_sdl(KMOD_LALT), alt);
    // The right Alt is AltGr on many layouts: its characters arrive as text.
    EXPECT_EQ(modifiers_from_sdl(KMOD_RALT), plain);
    // Caps Lock has no flag in KeyModifiers and must leave no trace; Num Lock has one, because it
    // decides between the keypad's digits and cursor keys.
    EXPECT_EQ(modifiers_from_sdl(KMOD_NUM | KMOD_CAPS), num_lock);
}

// Takes the keyboard by reference because what text gives depends on the key events that the same
// object saw before. The vector starts empty, so the result holds the keys of this text alone.
std::vector<PcKey> typed(PhysicalKeyboard& keyboard, const std::string& utf8) {
    std::vector<PcKey> keys;
    keyboard.text_input(utf8, keys);
    return keys;
}

// Builds the expected list from code page 437 codes, not Unicode: é is U+00E9, or 233, but is
// written here as 130.
std::vector<PcKey> characters(std::initializer_list<std::uint8_t> codes) {
    std::vector<PcKey> keys;
    for (std::uint8_t code : codes) keys.push_back(PcKey::from_character(code));
    return keys;
}

// Each decoded character gives one key, however many bytes it has: the three bytes of the euro
// sign make a single '?'. Malformed bytes give no key at all, not even a '?', and the valid text
// around them still counts.
TEST(WindowKeys, TextInputGivesCodePage437Characters) {
    struct TextCase {
        const char* what;
        // Raw bytes, not always valid UTF-8. Some literals are split in two because a hex escape
        // takes in every hex digit that follows: "\x80b" would be read as one escape, not as a
        // byte and the letter b.
        std::string utf8;
        std::vector<PcKey> expected;
    };
    // The overlong case would decode to a slash if only the payload bits were read: C0 gives 0 and
    // AF gives 2F. The expected list has the d alone, so the shorter form's character must not
    // slip through.
    const std::vector<TextCase> cases{
        {"ASCII", "aZ 1", characters({'a', 'Z', ' ', '1'})},
        {"accented letters", "\xC3\xA9\xC3\xBC", characters({130, 129})},
        {"the integral halves and the bar", "\xE2\x8C\xA0\xE2\x8C\xA1\xE2\x94\x82", characters({244, 245, 179})},
        {"the non-breaking space, code 255", "\xC2\xA0", characters({255})},
        {"characters that code page 437 lacks give ?: the euro sign, a CJK ideograph", "\xE2\x82\xAC\xE6\x97\xA5",
         characters({'?', '?'})},
        {"an emoji, four bytes, lacking too",
         "\xF0\x9F\x98\x80"
         "a",
         characters({'?', 'a'})},
        {"a stray continuation byte is skipped",
         "\x80"
         "b",
         characters({'b'})},
        {"a truncated sequence is skipped", "c\xE2\x8C", characters({'c'})},
        {"an overlong encoding is refused",
         "\xC0\xAF"
         "d",
         characters({'d'})},
    };
    for (const TextCase& c : cases) {
        // A new keyboard for each case, so that nothing left by one text, such as its truncated
        // sequence, can affect the next.
        PhysicalKeyboard keyboard;
        EXPECT_EQ(typed(keyboard, c.utf8), c.expected) << c.what;
    }
}

// text_input is given no modifiers, so the keyboard has to remember them from the latest key
// event. The order of calls here is therefore part of the test: key_down first, then the text.
TEST(WindowKeys, TextWhileCtrlOrAltIsHeldIsDropped) {
    // Given Ctrl-C pressed, whose key comes from the key table
    PhysicalKeyboard keyboard;
    // The press must give its key here, at once; if the text event counted as well, one press of
    // Ctrl-C would give both code 3 and a c.
    EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_C, ctrl), character(3));
    // Then a text event for the same press gives nothing more
    EXPECT_TRUE(typed(keyboard, "c").empty());
    EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_A, alt), scan(30));
    EXPECT_TRUE(typed(keyboard, "a").empty());
    // And once the modifiers are up again, text counts
    EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT, plain), std::nullopt);
    // The same text that gave nothing two steps earlier now gives its key, because the key_up
    // before it reported no modifiers.
    EXPECT_EQ(typed(keyboard, "a"), characters({'a'}));
}

// With Alt held, keypad digits collect into a decimal number, and the character comes only when
// Alt is released. The number is taken modulo 256, and a result of 0 gives no key.
TEST(WindowKeys, AltWithKeypadDigitsTypesACharacterByCode) {
    struct CodeCase {
        std::vector<int> digits;  // keypad scan codes, typed with Alt held
        std::optional<PcKey> expected;
    };
    const int kp0 = SDL_SCANCODE_KP_0;
    const int kp1 = SDL_SCANCODE_KP_1;
    const int kp2 = SDL_SCANCODE_KP_2;
    const int kp5 = SDL_SCANCODE_KP_5;
    const int kp6 = SDL_SCANCODE_KP_6;
    const int kp8 = SDL_SCANCODE_KP_8;
    const int kp3 = SDL_SCANCODE_KP_3;
    // Worked through: 1, 2, 8 make 128; 0, 6, 5 make 65, the letter A, so a leading zero does no
    // harm; 3, 0, 0 make 300, and 300 - 256 = 44, a comma.
    const std::vector<CodeCase> cases{
        {{kp1, kp2, kp8}, character(128)}, {{kp2, kp5, kp5}, character(255)},
        {{kp0, kp6, kp5}, character('A')}, {{kp3, kp0, kp0}, character(44)},  // modulo 256
        {{kp2, kp5, kp6}, std::nullopt},                                      // 256 is 0, which gives nothing
    };
    for (const CodeCase& c : cases) {
        PhysicalKeyboard keyboard;
        EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_LALT, alt), std::nullopt);
        // No digit may give a key when pressed, or the program would receive it as well as the
        // finished character.
        for (int digit : c.digits) EXPECT_EQ(keyboard.key_down(digit, alt), std::nullopt);
        // The modifiers passed are those after the release, so Alt is already off in them; the
        // key_up of left Alt is what ends the entry.
        EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT, plain), c.expected) << "digits " << c.digits.size();
    }
}

// One keyboard is used throughout, as the point is what an entry leaves behind after it is
// cancelled, completed or never begun.
TEST(WindowKeys, AnotherKeyCancelsTheCodeEntry) {
    PhysicalKeyboard keyboard;
    keyboard.key_down(SDL_SCANCODE_KP_6, alt);
    // The cancelling key is not swallowed: Alt-A still gives its own code, 30, and only the digit
    // 6 typed before it is forgotten.
    EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_A, alt), scan(30));
    // Had the 6 been kept, this release would give character 6.
    EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT, plain), std::nullopt);
    // A later entry starts from nothing.
    keyboard.key_down(SDL_SCANCODE_KP_6, alt);
    keyboard.key_down(SDL_SCANCODE_KP_5, alt);
    // Only the new digits count, 6 and 5 for 65. With the cancelled 6 still in front the number
    // would be 665, which is 153 modulo 256.
    EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT, plain), character('A'));
    // Releasing Alt with no digits typed gives nothing.
    keyboard.key_down(SDL_SCANCODE_LALT, alt);
    // The completed entry must have been cleared as well, or this second release would give the A
    // again.
    EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT, plain), std::nullopt);
}

}  // namespace
}  // namespace quelfar::host::sdl

#else

// Takes the place of all the tests above when QUELFAR_HAVE_WINDOW is 0 or undefined, so the run
// reports a skipped test with its reason instead of silently having no WindowKeys tests. It can
// use TEST because the gtest header is included before the condition.
TEST(WindowKeys, NeedsTheWindow) { GTEST_SKIP() << "built without SDL2 (apt-get install libsdl2-dev)"; }

#endif
