#include "host/common/physical_keyboard.hpp"

#include <array>

#include "host/common/usb_keys.hpp"
#include "platform/cp437.hpp"

namespace quelfar::host {
namespace {

using platform::PcKey;

// What one key gives in one modifier state.
struct Give {
    enum class Kind : std::uint8_t {
        nothing,     // no key at all
        text,        // its character arrives through text input
        character,   // the character `code`
        extended,    // the character 0 and the scan code `code`
        ctrl_break,  // Ctrl-Break
    };
    Kind kind;
    std::uint8_t code;
};

constexpr Give none{Give::Kind::nothing, 0};
constexpr Give text{Give::Kind::text, 0};
constexpr Give brk{Give::Kind::ctrl_break, 0};
constexpr Give chr(std::uint8_t code) { return Give{Give::Kind::character, code}; }
constexpr Give ext(std::uint8_t scan) { return Give{Give::Kind::extended, scan}; }

// One physical key: what it gives alone and with Shift, Ctrl or Alt (Alt before Ctrl before
// Shift when several are held). A keypad key gives its digit through text input when Num Lock
// and Shift differ, and its cursor key from this row otherwise.
struct KeyRow {
    int scancode;  // the USB usage ID of the key (an SDL scan code)
    Give plain;
    Give shift;
    Give ctrl;
    Give alt;
    bool keypad;
};

// The PC keyboard's codes for the keys of the window and the page, by USB usage ID (the physical
// key, US positions; SDL's scan codes and the browser's KeyboardEvent.code name the same keys).
// clang-format off
//   usage                plain     shift     ctrl       alt       keypad
constexpr std::array<KeyRow, 86> key_table{{
    {usb::a,              text,     text,     chr(1),    ext(30),  false},
    {usb::b,              text,     text,     chr(2),    ext(48),  false},
    {usb::c,              text,     text,     chr(3),    ext(46),  false},
    {usb::d,              text,     text,     chr(4),    ext(32),  false},
    {usb::e,              text,     text,     chr(5),    ext(18),  false},
    {usb::f,              text,     text,     chr(6),    ext(33),  false},
    {usb::g,              text,     text,     chr(7),    ext(34),  false},
    {usb::h,              text,     text,     chr(8),    ext(35),  false},
    {usb::i,              text,     text,     chr(9),    ext(23),  false},
    {usb::j,              text,     text,     chr(10),   ext(36),  false},
    {usb::k,              text,     text,     chr(11),   ext(37),  false},
    {usb::l,              text,     text,     chr(12),   ext(38),  false},
    {usb::m,              text,     text,     chr(13),   ext(50),  false},
    {usb::n,              text,     text,     chr(14),   ext(49),  false},
    {usb::o,              text,     text,     chr(15),   ext(24),  false},
    {usb::p,              text,     text,     chr(16),   ext(25),  false},
    {usb::q,              text,     text,     chr(17),   ext(16),  false},
    {usb::r,              text,     text,     chr(18),   ext(19),  false},
    {usb::s,              text,     text,     chr(19),   ext(31),  false},
    {usb::t,              text,     text,     chr(20),   ext(20),  false},
    {usb::u,              text,     text,     chr(21),   ext(22),  false},
    {usb::v,              text,     text,     chr(22),   ext(47),  false},
    {usb::w,              text,     text,     chr(23),   ext(17),  false},
    {usb::x,              text,     text,     chr(24),   ext(45),  false},
    {usb::y,              text,     text,     chr(25),   ext(21),  false},
    {usb::z,              text,     text,     chr(26),   ext(44),  false},
    {usb::digit_1,        text,     text,     none,      ext(120), false},
    {usb::digit_2,        text,     text,     ext(3),    ext(121), false},
    {usb::digit_3,        text,     text,     none,      ext(122), false},
    {usb::digit_4,        text,     text,     none,      ext(123), false},
    {usb::digit_5,        text,     text,     none,      ext(124), false},
    {usb::digit_6,        text,     text,     chr(30),   ext(125), false},
    {usb::digit_7,        text,     text,     none,      ext(126), false},
    {usb::digit_8,        text,     text,     none,      ext(127), false},
    {usb::digit_9,        text,     text,     none,      ext(128), false},
    {usb::digit_0,        text,     text,     none,      ext(129), false},
    {usb::minus,          text,     text,     chr(31),   ext(130), false},
    {usb::equals,         text,     text,     none,      ext(131), false},
    {usb::left_bracket,   text,     text,     chr(27),   none,     false},
    {usb::backslash,      text,     text,     chr(28),   none,     false},
    {usb::right_bracket,  text,     text,     chr(29),   none,     false},
    {usb::space,          text,     text,     chr(32),   chr(32),  false},
    {usb::enter,          chr(13),  chr(13),  chr(10),   none,     false},
    {usb::kp_enter,       chr(13),  chr(13),  chr(10),   none,     false},
    {usb::escape,         chr(27),  chr(27),  chr(27),   none,     false},
    {usb::backspace,      chr(8),   chr(8),   chr(127),  none,     false},
    {usb::tab,            chr(9),   ext(15),  none,      none,     false},
    {usb::f1,             ext(59),  ext(84),  ext(94),   ext(104), false},
    {usb::f2,             ext(60),  ext(85),  ext(95),   ext(105), false},
    {usb::f3,             ext(61),  ext(86),  ext(96),   ext(106), false},
    {usb::f4,             ext(62),  ext(87),  ext(97),   ext(107), false},
    {usb::f5,             ext(63),  ext(88),  ext(98),   ext(108), false},
    {usb::f6,             ext(64),  ext(89),  ext(99),   ext(109), false},
    {usb::f7,             ext(65),  ext(90),  ext(100),  ext(110), false},
    {usb::f8,             ext(66),  ext(91),  ext(101),  ext(111), false},
    {usb::f9,             ext(67),  ext(92),  ext(102),  ext(112), false},
    {usb::f10,            ext(68),  ext(93),  ext(103),  ext(113), false},
    {usb::f11,            ext(133), ext(135), ext(137),  ext(139), false},
    {usb::f12,            ext(134), ext(136), ext(138),  ext(140), false},
    {usb::home,           ext(71),  ext(71),  ext(119),  none,     false},
    {usb::up,             ext(72),  ext(72),  none,      none,     false},
    {usb::page_up,        ext(73),  ext(73),  ext(132),  none,     false},
    {usb::left,           ext(75),  ext(75),  ext(115),  none,     false},
    {usb::right,          ext(77),  ext(77),  ext(116),  none,     false},
    {usb::end,            ext(79),  ext(79),  ext(117),  none,     false},
    {usb::down,           ext(80),  ext(80),  none,      none,     false},
    {usb::page_down,      ext(81),  ext(81),  ext(118),  none,     false},
    {usb::insert,         ext(82),  ext(82),  none,      none,     false},
    {usb::delete_forward, ext(83),  ext(83),  none,      none,     false},
    {usb::kp_7,           ext(71),  ext(71),  ext(119),  none,     true},
    {usb::kp_8,           ext(72),  ext(72),  none,      none,     true},
    {usb::kp_9,           ext(73),  ext(73),  ext(132),  none,     true},
    {usb::kp_4,           ext(75),  ext(75),  ext(115),  none,     true},
    {usb::kp_5,           none,     none,     none,      none,     true},
    {usb::kp_6,           ext(77),  ext(77),  ext(116),  none,     true},
    {usb::kp_1,           ext(79),  ext(79),  ext(117),  none,     true},
    {usb::kp_2,           ext(80),  ext(80),  none,      none,     true},
    {usb::kp_3,           ext(81),  ext(81),  ext(118),  none,     true},
    {usb::kp_0,           ext(82),  ext(82),  none,      none,     true},
    {usb::kp_period,      ext(83),  ext(83),  none,      none,     true},
    {usb::print_screen,   none,     none,     ext(114),  none,     false},
    {usb::pause,          none,     none,     brk,       none,     false},
    {usb::kp_divide,      text,     text,     none,      none,     false},
    {usb::kp_multiply,    text,     text,     none,      none,     false},
    {usb::kp_minus,       text,     text,     none,      none,     false},
    {usb::kp_plus,        text,     text,     none,      none,     false},
}};
// clang-format on
static_assert(key_table.size() == 86);

const KeyRow* find_row(int sdl_scancode) {
    for (const KeyRow& row : key_table) {
        if (row.scancode == sdl_scancode) return &row;
    }
    return nullptr;
}

std::optional<PcKey> key_of(Give give) {
    switch (give.kind) {
        case Give::Kind::character: return PcKey::from_character(give.code);
        case Give::Kind::extended: return PcKey::from_scan(give.code);
        case Give::Kind::ctrl_break: return PcKey::ctrl_break();
        case Give::Kind::nothing:
        case Give::Kind::text: break;
    }
    return std::nullopt;
}

// The value 0-9 of a keypad digit key, or nothing for another key.
std::optional<unsigned> keypad_digit(int sdl_scancode) {
    if (sdl_scancode == usb::kp_0) return 0U;
    if (sdl_scancode >= usb::kp_1 && sdl_scancode <= usb::kp_9) {
        return static_cast<unsigned>(sdl_scancode - usb::kp_1) + 1U;
    }
    return std::nullopt;
}

// Decodes one UTF-8 sequence at the start of `bytes`; `length` receives the bytes it took (1 for
// a malformed sequence, which gives nothing).
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    length = 1;
    const unsigned lead = byte(0);
    if (lead < 0x80) return static_cast<char32_t>(lead);
    std::size_t count = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        count = 2, value = lead & 0x1FU, least = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        count = 3, value = lead & 0x0FU, least = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        count = 4, value = lead & 0x07U, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < count) return std::nullopt;
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3FU);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    length = count;
    return value;
}

}  // namespace

KeyModifiers modifiers_from_sdl(std::uint16_t sdl_mod) {
    return KeyModifiers{
        (sdl_mod & key_mod::shift) != 0,
        (sdl_mod & key_mod::ctrl) != 0,
        (sdl_mod & key_mod::left_alt) != 0,
        (sdl_mod & key_mod::num_lock) != 0,
    };
}

std::optional<PcKey> pc_key_for(int sdl_scancode, KeyModifiers modifiers) {
    const KeyRow* row = find_row(sdl_scancode);
    if (row == nullptr) return std::nullopt;
    if (modifiers.alt) return key_of(row->alt);
    if (modifiers.ctrl) return key_of(row->ctrl);
    // A keypad key with Num Lock on (or Shift with Num Lock off) types its digit as text.
    if (row->keypad && modifiers.num_lock != modifiers.shift) return std::nullopt;
    if (modifiers.shift) return key_of(row->shift);
    return key_of(row->plain);
}

std::optional<PcKey> WindowKeyboard::key_down(int sdl_scancode, KeyModifiers modifiers) {
    held_ = modifiers;
    if (modifiers.alt) {
        if (const std::optional<unsigned> digit = keypad_digit(sdl_scancode)) {
            if (!entering_code_) entered_code_ = 0;
            entering_code_ = true;
            entered_code_ = (entered_code_ * 10U + *digit) % 256U;
            return std::nullopt;
        }
    }
    const bool is_modifier_key = sdl_scancode == usb::left_shift || sdl_scancode == usb::right_shift ||
                                 sdl_scancode == usb::left_ctrl || sdl_scancode == usb::right_ctrl ||
                                 sdl_scancode == usb::left_alt;
    // Any other key but a modifier ends the code entry without a character.
    if (!is_modifier_key) entering_code_ = false;
    return pc_key_for(sdl_scancode, modifiers);
}

std::optional<PcKey> WindowKeyboard::key_up(int sdl_scancode, KeyModifiers modifiers) {
    held_ = modifiers;
    if (sdl_scancode != usb::left_alt || !entering_code_) return std::nullopt;
    entering_code_ = false;
    if (entered_code_ == 0) return std::nullopt;
    return PcKey::from_character(static_cast<std::uint8_t>(entered_code_));
}

void WindowKeyboard::text_input(std::string_view utf8, std::vector<PcKey>& keys) {
    if (held_.ctrl || held_.alt) return;
    while (!utf8.empty()) {
        std::size_t length = 1;
        const std::optional<char32_t> ch = decode_utf8(utf8, length);
        utf8.remove_prefix(length);
        if (!ch) continue;
        // A character that code page 437 lacks still counts as typed: it gives "?", as every
        // conversion to code page 437 does.
        const std::uint8_t code = platform::unicode_to_cp437(*ch).value_or('?');
        if (code != 0) keys.push_back(PcKey::from_character(code));
    }
}

}  // namespace quelfar::host
