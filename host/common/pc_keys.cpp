/*
 * Answers what a PC key reports under the held modifiers by indexing a constant table. The table
 * is written with a key name in each row, checked at compile time to be in enum order, and then
 * copied into a smaller array without the names. pc_code picks one of four codes from that array,
 * and pc_key turns the code into a key event where the table alone can decide it. All the data is
 * constant, so lookups share no changing state and may come in any order.
 */
#include "host/common/pc_keys.hpp"

#include <array>

namespace quelfar::host {
namespace {

using platform::PcKey;

// Marks a combination that reports no key. The 0 is a filler, since pc_key looks at the code only
// for characters and scan codes.
constexpr PcCode none{PcCode::Kind::nothing, 0};
// Kept apart from none so that a caller of pc_code can tell a key whose character comes from the
// layout from a key that reports nothing.
constexpr PcCode typed{PcCode::Kind::typed, 0};
// Appears once in the table, for Pause with Ctrl; Ctrl-C is the plain character 3 and not a break.
constexpr PcCode brk{PcCode::Kind::ctrl_break, 0};
// The kind must travel with the number, because the two ranges overlap: chr(30) is Ctrl-6 while
// scn(30) is Alt-A.
constexpr PcCode chr(std::uint8_t code) { return PcCode{PcCode::Kind::character, code}; }
constexpr PcCode scn(std::uint8_t code) { return PcCode{PcCode::Kind::scan, code}; }

// One written row of the table. The key is there for the order check and the reader; lookups go by
// position and never search for it.
struct PcKeyRow {
    PcKeyName key;
    PcCode plain;
    PcCode shift;
    PcCode ctrl;
    PcCode alt;
};

using K = PcKeyName;

// What the enhanced PC keyboard reports for each key, as the keyboard service's extended read
// (INT 16h, function 10h) gives it: the character code, or 0 and the scan code. The keypad rows
// are the keys with Num Lock off; with Num Lock on (or Shift) a keypad key types its digit.
// clang-format off
//   key                  plain     shift     ctrl       alt
constexpr std::array<PcKeyRow, pc_key_name_count> pc_key_table{{
    {K::a,                typed,    typed,    chr(1),    scn(30)},
    {K::b,                typed,    typed,    chr(2),    scn(48)},
    {K::c,                typed,    typed,    chr(3),    scn(46)},
    {K::d,                typed,    typed,    chr(4),    scn(32)},
    {K::e,                typed,    typed,    chr(5),    scn(18)},
    {K::f,                typed,    typed,    chr(6),    scn(33)},
    {K::g,                typed,    typed,    chr(7),    scn(34)},
    {K::h,                typed,    typed,    chr(8),    scn(35)},
    {K::i,                typed,    typed,    chr(9),    scn(23)},
    {K::j,                typed,    typed,    chr(10),   scn(36)},
    {K::k,                typed,    typed,    chr(11),   scn(37)},
    {K::l,                typed,    typed,    chr(12),   scn(38)},
    {K::m,                typed,    typed,    chr(13),   scn(50)},
    {K::n,                typed,    typed,    chr(14),   scn(49)},
    {K::o,                typed,    typed,    chr(15),   scn(24)},
    {K::p,                typed,    typed,    chr(16),   scn(25)},
    {K::q,                typed,    typed,    chr(17),   scn(16)},
    {K::r,                typed,    typed,    chr(18),   scn(19)},
    {K::s,                typed,    typed,    chr(19),   scn(31)},
    {K::t,                typed,    typed,    chr(20),   scn(20)},
    {K::u,                typed,    typed,    chr(21),   scn(22)},
    {K::v,                typed,    typed,    chr(22),   scn(47)},
    {K::w,                typed,    typed,    chr(23),   scn(17)},
    {K::x,                typed,    typed,    chr(24),   scn(45)},
    {K::y,                typed,    typed,    chr(25),   scn(21)},
    {K::z,                typed,    typed,    chr(26),   scn(44)},
    {K::digit_1,          typed,    typed,    none,      scn(120)},
    {K::digit_2,          typed,    typed,    scn(3),    scn(121)},
    {K::digit_3,          typed,    typed,    none,      scn(122)},
    {K::digit_4,          typed,    typed,    none,      scn(123)},
    {K::digit_5,          typed,    typed,    none,      scn(124)},
    {K::digit_6,          typed,    typed,    chr(30),   scn(125)},
    {K::digit_7,          typed,    typed,    none,      scn(126)},
    {K::digit_8,          typed,    typed,    none,      scn(127)},
    {K::digit_9,          typed,    typed,    none,      scn(128)},
    {K::digit_0,          typed,    typed,    none,      scn(129)},
    {K::minus,            typed,    typed,    chr(31),   scn(130)},
    {K::equals,           typed,    typed,    none,      scn(131)},
    {K::left_bracket,     typed,    typed,    chr(27),   scn(26)},
    {K::right_bracket,    typed,    typed,    chr(29),   scn(27)},
    {K::backslash,        typed,    typed,    chr(28),   scn(43)},
    {K::semicolon,        typed,    typed,    none,      scn(39)},
    {K::apostrophe,       typed,    typed,    none,      scn(40)},
    {K::grave,            typed,    typed,    none,      scn(41)},
    {K::comma,            typed,    typed,    none,      scn(51)},
    {K::period,           typed,    typed,    none,      scn(52)},
    {K::slash,            typed,    typed,    none,      scn(53)},
    {K::space,            typed,    typed,    chr(32),   chr(32)},
    {K::enter,            chr(13),  chr(13),  chr(10),   scn(28)},
    {K::escape,           chr(27),  chr(27),  chr(27),   scn(1)},
    {K::backspace,        chr(8),   chr(8),   chr(127),  scn(14)},
    {K::tab,              chr(9),   scn(15),  scn(148),  scn(165)},
    {K::f1,               scn(59),  scn(84),  scn(94),   scn(104)},
    {K::f2,               scn(60),  scn(85),  scn(95),   scn(105)},
    {K::f3,               scn(61),  scn(86),  scn(96),   scn(106)},
    {K::f4,               scn(62),  scn(87),  scn(97),   scn(107)},
    {K::f5,               scn(63),  scn(88),  scn(98),   scn(108)},
    {K::f6,               scn(64),  scn(89),  scn(99),   scn(109)},
    {K::f7,               scn(65),  scn(90),  scn(100),  scn(110)},
    {K::f8,               scn(66),  scn(91),  scn(101),  scn(111)},
    {K::f9,               scn(67),  scn(92),  scn(102),  scn(112)},
    {K::f10,              scn(68),  scn(93),  scn(103),  scn(113)},
    {K::f11,              scn(133), scn(135), scn(137),  scn(139)},
    {K::f12,              scn(134), scn(136), scn(138),  scn(140)},
    {K::home,             scn(71),  scn(71),  scn(119),  scn(151)},
    {K::up,               scn(72),  scn(72),  scn(141),  scn(152)},
    {K::page_up,          scn(73),  scn(73),  scn(132),  scn(153)},
    {K::left,             scn(75),  scn(75),  scn(115),  scn(155)},
    {K::right,            scn(77),  scn(77),  scn(116),  scn(157)},
    {K::end,              scn(79),  scn(79),  scn(117),  scn(159)},
    {K::down,             scn(80),  scn(80),  scn(145),  scn(160)},
    {K::page_down,        scn(81),  scn(81),  scn(118),  scn(161)},
    {K::insert,           scn(82),  scn(82),  scn(146),  scn(162)},
    {K::del,              scn(83),  scn(83),  scn(147),  scn(163)},
    {K::kp_home,          scn(71),  scn(71),  scn(119),  none},
    {K::kp_up,            scn(72),  scn(72),  scn(141),  none},
    {K::kp_page_up,       scn(73),  scn(73),  scn(132),  none},
    {K::kp_left,          scn(75),  scn(75),  scn(115),  none},
    {K::kp_centre,        scn(76),  scn(76),  scn(143),  none},
    {K::kp_right,         scn(77),  scn(77),  scn(116),  none},
    {K::kp_end,           scn(79),  scn(79),  scn(117),  none},
    {K::kp_down,          scn(80),  scn(80),  scn(145),  none},
    {K::kp_page_down,     scn(81),  scn(81),  scn(118),  none},
    {K::kp_insert,        scn(82),  scn(82),  scn(146),  none},
    {K::kp_del,           scn(83),  scn(83),  scn(147),  none},
    {K::kp_divide,        typed,    typed,    scn(149),  scn(164)},
    {K::kp_multiply,      typed,    typed,    scn(150),  scn(55)},
    {K::kp_minus,         typed,    typed,    scn(142),  scn(74)},
    {K::kp_plus,          typed,    typed,    scn(144),  scn(78)},
    {K::kp_enter,         chr(13),  chr(13),  chr(10),   scn(166)},
    {K::print_screen,     none,     none,     scn(114),  none},
    {K::pause,            none,     none,     brk,       none},
}};
// clang-format on
static_assert(pc_key_table.size() == 92);

// Walks the rows and compares each key with its own index. A row swapped, doubled or put in the
// wrong place fails here. So does a missing one: the rows after it move up, and the unfilled last
// row holds a zero key, which is K::a and not the last name.
constexpr bool in_key_order() {
    for (std::size_t i = 0; i < pc_key_table.size(); ++i) {
        if (pc_key_table[i].key != static_cast<PcKeyName>(i)) return false;
    }
    return true;
}
// Without this check a row out of place would still compile, and pc_code would quietly give one
// key the codes of another. A new key name therefore needs its row at the same position as in the
// enum.
static_assert(in_key_order(), "pc_key_table is indexed by PcKeyName");

// What the program keeps of the table: the codes of each key, by PcKeyName, without the names.
struct PcKeyCodes {
    // The order of these four is a contract with the column numbers that pc_code works out; change
    // both together.
    std::array<PcCode, 4> by_modifier;  // plain, Shift, Ctrl, Alt
};
// Built at compile time by running the lambda once, so there is no start-up work and no order of
// initialisation to mind. Index i stays the same key as in pc_key_table, which carries the checked
// order over to this array.
constexpr std::array<PcKeyCodes, pc_key_name_count> pc_key_codes = [] {
    std::array<PcKeyCodes, pc_key_name_count> codes{};
    for (std::size_t i = 0; i < pc_key_table.size(); ++i) {
        const PcKeyRow& row = pc_key_table[i];
        codes[i] = PcKeyCodes{{row.plain, row.shift, row.ctrl, row.alt}};
    }
    return codes;
}();

}  // namespace

// The key is used directly as an index, so it must be one of the named PcKeyName values. Every
// such key has an entry for each modifier state, and a combination without a key comes back as the
// kind nothing.
PcCode pc_code(PcKeyName key, PcModifiers held) {
    const std::array<PcCode, 4>& codes = pc_key_codes[static_cast<std::size_t>(key)].by_modifier;
    // The tests run from the strongest modifier down and the first one held decides; columns are
    // never combined. Tab with Ctrl and Shift takes column 2, scan code 148, and adding Alt moves
    // it to column 3, scan code 165.
    const std::size_t column = held.alt ? 3 : held.ctrl ? 2 : held.shift ? 1 : 0;
    return codes[column];
}

// Looks the code up through pc_code, so both functions follow the same modifier order, and then
// builds the event that its kind calls for. Ctrl-A becomes the character 1 and F1 the scan code
// 59.
std::optional<PcKey> pc_key(PcKeyName key, PcModifiers held) {
    const PcCode code = pc_code(key, held);
    switch (code.kind) {
        case PcCode::Kind::character: return PcKey::from_character(code.code);
        case PcCode::Kind::scan: return PcKey::from_scan(code.code);
        case PcCode::Kind::ctrl_break: return PcKey::ctrl_break();
        // Both kinds end in an empty result: plain A because its character depends on the layout,
        // Ctrl-1 because there is no key. A caller that must tell them apart asks pc_code.
        case PcCode::Kind::nothing:
        case PcCode::Kind::typed: break;
    }
    return std::nullopt;
}

}  // namespace quelfar::host
