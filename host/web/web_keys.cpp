/*
 * Turns one browser key event into at most one PC key and says whether the browser's default is to
 * be prevented. Both key_down and key_up look the event's code up in a constant table to get a USB
 * usage, update the right Alt flag, work out the modifiers and then ask the physical keyboard.
 * Only a press can go on to be read as typed text, when the physical keyboard has no key for it.
 * The flag and the physical keyboard's state last between events, so presses and releases must
 * come in the order they happened.
 */
#include "host/web/web_keys.hpp"

#include <array>
#include <vector>

#include "host/common/usb_keys.hpp"
#include "host/common/utf8.hpp"
#include "platform/keyboard.hpp"

namespace quelfar::host {
namespace {

using platform::PcKey;

// One row of the lookup table. Two rows may share a usage, as MetaLeft and OSLeft do, but a code
// should appear once, since the search stops at the first match.
struct CodeName {
    std::string_view code;  // KeyboardEvent.code
    int usage;              // USB usage ID
};

// The physical keys by the names KeyboardEvent.code gives them (UI Events KeyboardEvent code
// Values), for every key the PC key table knows and the modifiers.
// clang-format off
//   code                 usage
constexpr std::array<CodeName, 109> code_names{{
    {"KeyA",              usb::a},
    {"KeyB",              usb::b},
    {"KeyC",              usb::c},
    {"KeyD",              usb::d},
    {"KeyE",              usb::e},
    {"KeyF",              usb::f},
    {"KeyG",              usb::g},
    {"KeyH",              usb::h},
    {"KeyI",              usb::i},
    {"KeyJ",              usb::j},
    {"KeyK",              usb::k},
    {"KeyL",              usb::l},
    {"KeyM",              usb::m},
    {"KeyN",              usb::n},
    {"KeyO",              usb::o},
    {"KeyP",              usb::p},
    {"KeyQ",              usb::q},
    {"KeyR",              usb::r},
    {"KeyS",              usb::s},
    {"KeyT",              usb::t},
    {"KeyU",              usb::u},
    {"KeyV",              usb::v},
    {"KeyW",              usb::w},
    {"KeyX",              usb::x},
    {"KeyY",              usb::y},
    {"KeyZ",              usb::z},
    {"Digit1",            usb::digit_1},
    {"Digit2",            usb::digit_2},
    {"Digit3",            usb::digit_3},
    {"Digit4",            usb::digit_4},
    {"Digit5",            usb::digit_5},
    {"Digit6",            usb::digit_6},
    {"Digit7",            usb::digit_7},
    {"Digit8",            usb::digit_8},
    {"Digit9",            usb::digit_9},
    {"Digit0",            usb::digit_0},
    {"Enter",             usb::enter},
    {"Escape",            usb::escape},
    {"Backspace",         usb::backspace},
    {"Tab",               usb::tab},
    {"Space",             usb::space},
    {"Minus",             usb::minus},
    {"Equal",             usb::equals},
    {"BracketLeft",       usb::left_bracket},
    {"BracketRight",      usb::right_bracket},
    {"Backslash",         usb::backslash},
    {"Semicolon",         usb::semicolon},
    {"Quote",             usb::apostrophe},
    {"Backquote",         usb::grave},
    {"Comma",             usb::comma},
    {"Period",            usb::period},
    {"Slash",             usb::slash},
    {"CapsLock",          usb::caps_lock},
    {"F1",                usb::f1},
    {"F2",                usb::f2},
    {"F3",                usb::f3},
    {"F4",                usb::f4},
    {"F5",                usb::f5},
    {"F6",                usb::f6},
    {"F7",                usb::f7},
    {"F8",                usb::f8},
    {"F9",                usb::f9},
    {"F10",               usb::f10},
    {"F11",               usb::f11},
    {"F12",               usb::f12},
    {"PrintScreen",       usb::print_screen},
    {"ScrollLock",        usb::scroll_lock},
    {"Pause",             usb::pause},
    {"Insert",            usb::insert},
    {"Home",              usb::home},
    {"PageUp",            usb::page_up},
    {"Delete",            usb::delete_forward},
    {"End",               usb::end},
    {"PageDown",          usb::page_down},
    {"ArrowRight",        usb::right},
    {"ArrowLeft",         usb::left},
    {"ArrowDown",         usb::down},
    {"ArrowUp",           usb::up},
    {"NumLock",           usb::num_lock},
    {"NumpadDivide",      usb::kp_divide},
    {"NumpadMultiply",    usb::kp_multiply},
    {"NumpadSubtract",    usb::kp_minus},
    {"NumpadAdd",         usb::kp_plus},
    {"NumpadEnter",       usb::kp_enter},
    {"Numpad1",           usb::kp_1},
    {"Numpad2",           usb::kp_2},
    {"Numpad3",           usb::kp_3},
    {"Numpad4",           usb::kp_4},
    {"Numpad5",           usb::kp_5},
    {"Numpad6",           usb::kp_6},
    {"Numpad7",           usb::kp_7},
    {"Numpad8",           usb::kp_8},
    {"Numpad9",           usb::kp_9},
    {"Numpad0",           usb::kp_0},
    {"NumpadDecimal",     usb::kp_period},
    {"IntlBackslash",     usb::non_us_backslash},
    {"ContextMenu",       usb::application},
    {"NumpadEqual",       usb::kp_equals},
    {"NumpadComma",       usb::kp_comma},
    {"ControlLeft",       usb::left_ctrl},
    {"ShiftLeft",         usb::left_shift},
    {"AltLeft",           usb::left_alt},
    {"MetaLeft",          usb::left_gui},
    {"ControlRight",      usb::right_ctrl},
    {"ShiftRight",        usb::right_shift},
    {"AltRight",          usb::right_alt},
    {"MetaRight",         usb::right_gui},
    {"OSLeft",            usb::left_gui},   // older browsers' names of the Meta keys
    {"OSRight",           usb::right_gui},
}};
// clang-format on
static_assert(code_names.size() == 109);

// Catches a table with fewer rows than its declared size. The array's size stays 109 however many
// rows are written, so the size check alone cannot notice: with one row deleted, the last element
// becomes an empty code with usage 0, and this returns false.
constexpr bool every_row_named() {
    for (const CodeName& name : code_names) {
        // Usage 0 must stay out of the table because key_down and key_up use it for a code that
        // was not found.
        if (name.code.empty() || name.usage == 0) return false;
    }
    return true;
}
static_assert(every_row_named(), "the table's size must match its rows");

// The keypad keys that type a digit or the decimal point when Num Lock is on.
bool is_keypad_number(int usage) { return (usage >= usb::kp_1 && usage <= usb::kp_0) || usage == usb::kp_period; }

// Whether KeyboardEvent.key is one character, not the name of a key ("Enter", "Dead").
bool is_one_character(std::string_view key) { return is_one_utf8_character(key); }

}  // namespace

// Searches the rows in order for an exact match, case included. An empty code finds nothing, since
// no row has an empty name.
std::optional<int> usage_of_code(std::string_view code) {
    for (const CodeName& name : code_names) {
        if (name.code == code) return name.usage;
    }
    return std::nullopt;
}

// Reads alt_graph_held_, so the caller must update that flag first. Num Lock is worked out for the
// keypad's number keys only and stays false for other keys. For Numpad7 without Shift, the key "7"
// gives true and "Home" gives false; with Shift it is the other way round.
KeyModifiers WebKeyboard::modifiers_of(const WebKeyEvent& event, int usage) const {
    KeyModifiers modifiers{event.shift, event.ctrl && !alt_graph_held_, event.alt && !alt_graph_held_, false};
    // The browser has already applied Num Lock to a keypad key: its key is the digit when it types
    // one. The physical keyboard gives a keypad key's digit as text when Num Lock and Shift differ.
    if (is_keypad_number(usage)) modifiers.num_lock = is_one_character(event.key) != event.shift;
    return modifiers;
}

WebKeyResult WebKeyboard::key_down(const WebKeyEvent& event) {
    // An unknown code becomes 0 and is not refused: the event may still give a character through
    // its key text.
    const int usage = usage_of_code(event.code).value_or(0);
    // Set before the Meta test, so that the flag is right even when the right Alt goes down while
    // Meta is held.
    if (usage == usb::right_alt) alt_graph_held_ = true;
    // Returns before keys_ hears of the press. The release has no such test and still reaches
    // keys_ in key_up.
    if (event.meta) return WebKeyResult{};
    const KeyModifiers modifiers = modifiers_of(event, usage);

    // Tests the modifiers with AltGr taken out, not event.alt, so Enter with the right Alt held is
    // not a fullscreen toggle.
    if ((usage == usb::enter || usage == usb::kp_enter) && modifiers.alt) {
        // Repeats are taken too but do not toggle, or holding the keys would flip fullscreen back
        // and forth.
        return WebKeyResult{std::nullopt, true, !event.repeat};
    }
    if (const std::optional<PcKey> key = keys_.key_down(usage, modifiers)) {
        // A key without a character passes only if it is Ctrl-Break or its scan code is an
        // extended key's. Others return here, so they are not tried as text below either.
        if (key->character == 0 && !key->is_ctrl_break() && !platform::is_extended_key(key->scan)) {
            return WebKeyResult{};
        }
        return WebKeyResult{key, true, false};
    }
    // Alt with keypad digits enters a character by its code, given when Alt is released.
    if (modifiers.alt && is_keypad_number(usage) && usage != usb::kp_period)
        return WebKeyResult{std::nullopt, true, false};
    // Ctrl or Alt with a key unknown to keys_ must not type the bare character. AltGr is already
    // out of the modifiers, so a character it makes, such as "@", still gets through.
    if (!modifiers.ctrl && !modifiers.alt && is_one_character(event.key)) {
        std::vector<PcKey> typed;
        keys_.text_input(event.key, typed);
        // The result has room for one key, so only the first is returned. If the text gave none,
        // the event is left to the browser.
        if (!typed.empty()) return WebKeyResult{typed.front(), true, false};
    }
    return WebKeyResult{};
}

WebKeyResult WebKeyboard::key_up(const WebKeyEvent& event) {
    const int usage = usage_of_code(event.code).value_or(0);
    // Cleared before the modifiers are worked out, so if the left Alt is still down, this release
    // already counts it as Alt again.
    if (usage == usb::right_alt) alt_graph_held_ = false;
    // A release can give a key: the character entered by Alt and keypad digits arrives when Alt
    // goes up.
    const std::optional<PcKey> key = keys_.key_up(usage, modifiers_of(event, usage));
    // Taken only when it gives a key, so the release of an ordinary key is left to the browser
    // even if its press was taken.
    return WebKeyResult{key, key.has_value(), false};
}

}  // namespace quelfar::host
