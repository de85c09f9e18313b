#include "host/common/physical_keyboard.hpp"

#include <array>
#include <cstdint>

#include "host/common/usb_keys.hpp"
#include "host/common/utf8.hpp"
#include "platform/cp437.hpp"

namespace quelfar::host {
namespace {

using platform::PcKey;

struct UsageKey {
    std::uint8_t usage;  // the USB usage ID of the physical key (those with a PC key are below 256)
    PcKeyName key;
};

// The PC key at each physical key that has one (US positions).
// clang-format off
//   usage                  PC key
constexpr std::array<UsageKey, 92> usage_keys{{
    {usb::a,                PcKeyName::a},
    {usb::b,                PcKeyName::b},
    {usb::c,                PcKeyName::c},
    {usb::d,                PcKeyName::d},
    {usb::e,                PcKeyName::e},
    {usb::f,                PcKeyName::f},
    {usb::g,                PcKeyName::g},
    {usb::h,                PcKeyName::h},
    {usb::i,                PcKeyName::i},
    {usb::j,                PcKeyName::j},
    {usb::k,                PcKeyName::k},
    {usb::l,                PcKeyName::l},
    {usb::m,                PcKeyName::m},
    {usb::n,                PcKeyName::n},
    {usb::o,                PcKeyName::o},
    {usb::p,                PcKeyName::p},
    {usb::q,                PcKeyName::q},
    {usb::r,                PcKeyName::r},
    {usb::s,                PcKeyName::s},
    {usb::t,                PcKeyName::t},
    {usb::u,                PcKeyName::u},
    {usb::v,                PcKeyName::v},
    {usb::w,                PcKeyName::w},
    {usb::x,                PcKeyName::x},
    {usb::y,                PcKeyName::y},
    {usb::z,                PcKeyName::z},
    {usb::digit_1,          PcKeyName::digit_1},
    {usb::digit_2,          PcKeyName::digit_2},
    {usb::digit_3,          PcKeyName::digit_3},
    {usb::digit_4,          PcKeyName::digit_4},
    {usb::digit_5,          PcKeyName::digit_5},
    {usb::digit_6,          PcKeyName::digit_6},
    {usb::digit_7,          PcKeyName::digit_7},
    {usb::digit_8,          PcKeyName::digit_8},
    {usb::digit_9,          PcKeyName::digit_9},
    {usb::digit_0,          PcKeyName::digit_0},
    {usb::minus,            PcKeyName::minus},
    {usb::equals,           PcKeyName::equals},
    {usb::left_bracket,     PcKeyName::left_bracket},
    {usb::right_bracket,    PcKeyName::right_bracket},
    {usb::backslash,        PcKeyName::backslash},
    {usb::semicolon,        PcKeyName::semicolon},
    {usb::apostrophe,       PcKeyName::apostrophe},
    {usb::grave,            PcKeyName::grave},
    {usb::comma,            PcKeyName::comma},
    {usb::period,           PcKeyName::period},
    {usb::slash,            PcKeyName::slash},
    {usb::space,            PcKeyName::space},
    {usb::enter,            PcKeyName::enter},
    {usb::escape,           PcKeyName::escape},
    {usb::backspace,        PcKeyName::backspace},
    {usb::tab,              PcKeyName::tab},
    {usb::f1,               PcKeyName::f1},
    {usb::f2,               PcKeyName::f2},
    {usb::f3,               PcKeyName::f3},
    {usb::f4,               PcKeyName::f4},
    {usb::f5,               PcKeyName::f5},
    {usb::f6,               PcKeyName::f6},
    {usb::f7,               PcKeyName::f7},
    {usb::f8,               PcKeyName::f8},
    {usb::f9,               PcKeyName::f9},
    {usb::f10,              PcKeyName::f10},
    {usb::f11,              PcKeyName::f11},
    {usb::f12,              PcKeyName::f12},
    {usb::home,             PcKeyName::home},
    {usb::up,               PcKeyName::up},
    {usb::page_up,          PcKeyName::page_up},
    {usb::left,             PcKeyName::left},
    {usb::right,            PcKeyName::right},
    {usb::end,              PcKeyName::end},
    {usb::down,             PcKeyName::down},
    {usb::page_down,        PcKeyName::page_down},
    {usb::insert,           PcKeyName::insert},
    {usb::delete_forward,   PcKeyName::del},
    {usb::kp_7,             PcKeyName::kp_home},
    {usb::kp_8,             PcKeyName::kp_up},
    {usb::kp_9,             PcKeyName::kp_page_up},
    {usb::kp_4,             PcKeyName::kp_left},
    {usb::kp_5,             PcKeyName::kp_centre},
    {usb::kp_6,             PcKeyName::kp_right},
    {usb::kp_1,             PcKeyName::kp_end},
    {usb::kp_2,             PcKeyName::kp_down},
    {usb::kp_3,             PcKeyName::kp_page_down},
    {usb::kp_0,             PcKeyName::kp_insert},
    {usb::kp_period,        PcKeyName::kp_del},
    {usb::kp_divide,        PcKeyName::kp_divide},
    {usb::kp_multiply,      PcKeyName::kp_multiply},
    {usb::kp_minus,         PcKeyName::kp_minus},
    {usb::kp_plus,          PcKeyName::kp_plus},
    {usb::kp_enter,         PcKeyName::kp_enter},
    {usb::print_screen,     PcKeyName::print_screen},
    {usb::pause,            PcKeyName::pause},
}};
// clang-format on
static_assert(usage_keys.size() == static_cast<std::size_t>(pc_key_name_count), "one physical key per PC key");

// The keypad keys that type a digit or the decimal point when Num Lock is on.
bool types_with_num_lock(int usage) { return (usage >= usb::kp_1 && usage <= usb::kp_0) || usage == usb::kp_period; }

// The value 0-9 of a keypad digit key, or nothing for another key.
std::optional<unsigned> keypad_digit(int usage) {
    if (usage == usb::kp_0) return 0U;
    if (usage >= usb::kp_1 && usage <= usb::kp_9) return static_cast<unsigned>(usage - usb::kp_1) + 1U;
    return std::nullopt;
}

bool is_modifier_key(int usage) {
    return usage == usb::left_shift || usage == usb::right_shift || usage == usb::left_ctrl ||
           usage == usb::right_ctrl || usage == usb::left_alt;
}

}  // namespace

std::optional<PcKeyName> pc_key_name_of_usage(int usage) {
    for (const UsageKey& row : usage_keys) {
        if (row.usage == usage) return row.key;
    }
    return std::nullopt;
}

std::optional<PcKey> pc_key_for(int usage, KeyModifiers modifiers) {
    const std::optional<PcKeyName> key = pc_key_name_of_usage(usage);
    if (!key) return std::nullopt;
    // A keypad key with Num Lock on (or Shift with Num Lock off) types its digit as text; Ctrl and
    // Alt take it as the cursor key (Alt's digits are caught before, by the code entry).
    if (!modifiers.ctrl && !modifiers.alt && types_with_num_lock(usage) && modifiers.num_lock != modifiers.shift) {
        return std::nullopt;
    }
    return pc_key(*key, PcModifiers{modifiers.shift, modifiers.ctrl, modifiers.alt});
}

std::optional<PcKey> PhysicalKeyboard::key_down(int usage, KeyModifiers modifiers) {
    held_ = modifiers;
    if (modifiers.alt) {
        if (const std::optional<unsigned> digit = keypad_digit(usage)) {
            if (!entering_code_) entered_code_ = 0;
            entering_code_ = true;
            entered_code_ = (entered_code_ * 10U + *digit) % 256U;
            return std::nullopt;
        }
    }
    // Any other key but a modifier ends the code entry without a character.
    if (!is_modifier_key(usage)) entering_code_ = false;
    return pc_key_for(usage, modifiers);
}

std::optional<PcKey> PhysicalKeyboard::key_up(int usage, KeyModifiers modifiers) {
    held_ = modifiers;
    if (usage != usb::left_alt || !entering_code_) return std::nullopt;
    entering_code_ = false;
    if (entered_code_ == 0) return std::nullopt;
    return PcKey::from_character(static_cast<std::uint8_t>(entered_code_));
}

void PhysicalKeyboard::text_input(std::string_view utf8, std::vector<PcKey>& keys) {
    if (held_.ctrl || held_.alt) return;
    while (!utf8.empty()) {
        const Utf8Front front = decode_utf8_front(utf8);
        utf8.remove_prefix(front.length);
        // A malformed or cut-off sequence is passed over: the text comes in whole characters.
        if (front.kind != Utf8Front::Kind::character) continue;
        // A character that code page 437 lacks still counts as typed: it gives "?", as every
        // conversion to code page 437 does.
        const std::uint8_t code = platform::unicode_to_cp437(front.character).value_or('?');
        if (code != 0) keys.push_back(PcKey::from_character(code));
    }
}

}  // namespace quelfar::host
