// Tests of the terminal key decoder: byte strings that terminals send, and the PC keys they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/terminal_keys.hpp"
#include "platform/cp437.hpp"
#include "platform/keyboard.hpp"
#include "platform/keys.hpp"

namespace quelfar::platform {

void PrintTo(const PcKey& key, std::ostream* os) {
    if (key.character != 0) {
        *os << "character " << static_cast<int>(key.character);
    } else {
        *os << "scan " << static_cast<int>(key.scan);
    }
}

}  // namespace quelfar::platform

namespace {

using namespace std::literals;
using quelfar::host::TerminalKeyDecoder;
using quelfar::platform::PcKey;
using Pull = TerminalKeyDecoder::Pull;

PcKey ch(int code) { return PcKey::from_character(static_cast<std::uint8_t>(code)); }
PcKey scan(int code) { return PcKey::from_scan(static_cast<std::uint8_t>(code)); }

// The bytes with ESC and other controls spelled out, for failure messages.
std::string visible(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0x1b) {
            out += "ESC ";
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            constexpr std::string_view digits = "0123456789abcdef";
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 0xf];
        }
    }
    return out;
}

struct Pulled {
    std::vector<PcKey> keys;
    Pull last{Pull::key};  // the result that ended the pulling
};

// Pulls until the decoder gives no key; fails rather than loop when it never stops giving keys.
void pull_into(TerminalKeyDecoder& decoder, Pulled& out, std::size_t max_keys = 1'000'000) {
    for (std::size_t n = 0; n <= max_keys; ++n) {
        PcKey key{};
        out.last = decoder.pull(key);
        if (out.last != Pull::key) return;
        out.keys.push_back(key);
    }
    ADD_FAILURE() << "the decoder gave more keys than it was given bytes";
}

// What `bytes` give when they arrive at once, before any settle.
Pulled pull_now(std::string_view bytes) {
    TerminalKeyDecoder decoder;
    decoder.push(bytes);
    Pulled out;
    pull_into(decoder, out);
    return out;
}

// The keys that `bytes` give when they arrive at once and the terminal then goes quiet: pulled,
// settled, pulled again. Every byte must be decided then.
std::vector<PcKey> keys_of(std::string_view bytes) {
    TerminalKeyDecoder decoder;
    decoder.push(bytes);
    Pulled out;
    pull_into(decoder, out);
    decoder.settle();
    pull_into(decoder, out);
    EXPECT_EQ(out.last, Pull::none) << "bytes left undecided after settle: " << visible(bytes);
    return out.keys;
}

struct Case {
    std::string_view bytes;
    std::vector<PcKey> keys;
};

// Each complete key form gives its keys at once, with nothing held back for a settle.
void expect_decided_at_once(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.bytes));
        const Pulled got = pull_now(c.bytes);
        EXPECT_EQ(got.keys, c.keys);
        EXPECT_EQ(got.last, Pull::none);
    }
}

std::string utf8(char32_t ch) {
    std::string out;
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xc0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xe0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    }
    return out;
}

// --- Characters

TEST(TerminalKeys, PrintableAsciiIsItsOwnCode) {
    for (int code = 0x20; code < 0x7f; ++code) {
        SCOPED_TRACE(code);
        const char byte = static_cast<char>(code);
        const Pulled got = pull_now(std::string_view{&byte, 1});
        EXPECT_EQ(got.keys, std::vector<PcKey>{ch(code)});
        EXPECT_EQ(got.last, Pull::none);
    }
}

TEST(TerminalKeys, ControlCharactersGiveThePcKeys) {
    expect_decided_at_once({
        {"\r"sv, {ch(13)}},      // Enter
        {"\n"sv, {ch(10)}},      // Ctrl-Enter, Ctrl-J
        {"\t"sv, {ch(9)}},       // Tab
        {"\x7f"sv, {ch(8)}},     // Backspace as most terminals send it
        {"\x08"sv, {ch(8)}},     // Backspace as some send it, and Ctrl-H
        {"\x03"sv, {ch(3)}},     // Ctrl-C: break checking is off, so a key
        {"\x01"sv, {ch(1)}},     // Ctrl-A
        {"\x1a"sv, {ch(26)}},    // Ctrl-Z
        {"\0"sv, {scan(3)}},     // Ctrl-2, Ctrl-@, Ctrl-Space
        {"\x1c"sv, {ch(0x1c)}},  // Ctrl-backslash
        {"\x1d"sv, {ch(0x1d)}},
        {"\x1e"sv, {ch(0x1e)}},
        {"\x1f"sv, {ch(0x1f)}},
        {"ab\r"sv, {ch('a'), ch('b'), ch(13)}},
    });
}

TEST(TerminalKeys, EveryCodeFrom128To255ArrivesAsUtf8) {
    for (int code = 128; code <= 255; ++code) {
        SCOPED_TRACE(code);
        const std::string bytes = utf8(quelfar::platform::cp437_to_unicode[static_cast<std::size_t>(code)]);
        const Pulled got = pull_now(bytes);
        EXPECT_EQ(got.keys, std::vector<PcKey>{ch(code)});
        EXPECT_EQ(got.last, Pull::none);
    }
}

TEST(TerminalKeys, Utf8OutsideCodePage437GivesAQuestionMarkAndMalformedUtf8GivesNothing) {
    expect_decided_at_once({
        {"\xc3\xa9"sv, {ch(130)}},                           // e acute
        {"\xe2\x8c\xa0\xe2\x8c\xa1"sv, {ch(244), ch(245)}},  // the two integral halves
        {"\xc2\xa3"sv, {ch(156)}},                           // pound sign
        // Characters that code page 437 lacks are typed characters all the same: "?".
        {"\xe2\x82\xacz"sv, {ch('?'), ch('z')}},      // euro sign, three bytes
        {"\xe6\x97\xa5z"sv, {ch('?'), ch('z')}},      // a CJK ideograph
        {"\xf0\x9f\x98\x80z"sv, {ch('?'), ch('z')}},  // an emoji, four bytes
        {"\xc4\x80z"sv, {ch('?'), ch('z')}},          // A with macron, two bytes
        {"\xf4\x8f\xbf\xbf"sv, {ch('?')}},            // U+10FFFF, the last character
        // Malformed: each gives nothing, and the byte after it survives.
        {"\x80z"sv, {ch('z')}},  // a lone continuation byte
        {"\xc3z"sv, {ch('z')}},  // a lead byte cut short
        {"\xe2\x8cz"sv, {ch('z')}},
        {"\xc0\xafz"sv, {ch('z')}},          // overlong '/'
        {"\xe0\x80\xafz"sv, {ch('z')}},      // overlong '/'
        {"\xed\xa0\x80z"sv, {ch('z')}},      // a surrogate
        {"\xf4\x90\x80\x80z"sv, {ch('z')}},  // above U+10FFFF
        {"\xff\xfez"sv, {ch('z')}},
        {"\xe2\x8c\xa0\xa0z"sv, {ch(244), ch('z')}},  // a stray continuation after a character
        {"\xc3\x1b[A"sv, {scan(72)}},                 // a cut-short character before a key
    });
}

TEST(TerminalKeys, IncompleteUtf8WaitsForItsLastByteOrIsDroppedBySettle) {
    TerminalKeyDecoder decoder;
    PcKey key{};
    decoder.push("\xe2\x8c"sv);
    EXPECT_EQ(decoder.pull(key), Pull::incomplete);
    decoder.push("\xa0"sv);
    ASSERT_EQ(decoder.pull(key), Pull::key);
    EXPECT_EQ(key, ch(244));

    decoder.push("\xe2\x8c"sv);
    decoder.settle();
    decoder.push("a"sv);
    ASSERT_EQ(decoder.pull(key), Pull::key);
    EXPECT_EQ(key, ch('a'));
    EXPECT_EQ(decoder.pull(key), Pull::none);
}

// --- Key sequences

TEST(TerminalKeys, FunctionKeysInEveryTerminalsForm) {
    expect_decided_at_once({
        // clang-format off
        // xterm, tmux, screen: SS3 for F1-F4, VT220 numbers for the rest.
        {"\033OP"sv, {scan(59)}}, {"\033OQ"sv, {scan(60)}}, {"\033OR"sv, {scan(61)}},
        {"\033OS"sv, {scan(62)}}, {"\033[15~"sv, {scan(63)}}, {"\033[17~"sv, {scan(64)}},
        {"\033[18~"sv, {scan(65)}}, {"\033[19~"sv, {scan(66)}}, {"\033[20~"sv, {scan(67)}},
        {"\033[21~"sv, {scan(68)}}, {"\033[23~"sv, {scan(133)}}, {"\033[24~"sv, {scan(134)}},
        // VT220 and rxvt F1-F4.
        {"\033[11~"sv, {scan(59)}}, {"\033[12~"sv, {scan(60)}}, {"\033[13~"sv, {scan(61)}},
        {"\033[14~"sv, {scan(62)}},
        // The Linux console.
        {"\033[[A"sv, {scan(59)}}, {"\033[[B"sv, {scan(60)}}, {"\033[[C"sv, {scan(61)}},
        {"\033[[D"sv, {scan(62)}}, {"\033[[E"sv, {scan(63)}},
        // xterm's modifier parameter: 2 Shift, 5 Ctrl, 3 Alt.
        {"\033[1;2P"sv, {scan(84)}}, {"\033[1;5P"sv, {scan(94)}}, {"\033[1;3P"sv, {scan(104)}},  // F1
        {"\033[1;2Q"sv, {scan(85)}}, {"\033[1;5Q"sv, {scan(95)}}, {"\033[1;3Q"sv, {scan(105)}},  // F2
        {"\033[1;2R"sv, {scan(86)}}, {"\033[1;5R"sv, {scan(96)}}, {"\033[1;3R"sv, {scan(106)}},  // F3
        {"\033[1;2S"sv, {scan(87)}}, {"\033[1;5S"sv, {scan(97)}}, {"\033[1;3S"sv, {scan(107)}},  // F4
        {"\033[15;2~"sv, {scan(88)}}, {"\033[15;5~"sv, {scan(98)}}, {"\033[15;3~"sv, {scan(108)}},  // F5
        {"\033[17;2~"sv, {scan(89)}}, {"\033[17;5~"sv, {scan(99)}}, {"\033[17;3~"sv, {scan(109)}},  // F6
        {"\033[18;2~"sv, {scan(90)}}, {"\033[18;5~"sv, {scan(100)}}, {"\033[18;3~"sv, {scan(110)}},  // F7
        {"\033[19;2~"sv, {scan(91)}}, {"\033[19;5~"sv, {scan(101)}}, {"\033[19;3~"sv, {scan(111)}},  // F8
        {"\033[20;2~"sv, {scan(92)}}, {"\033[20;5~"sv, {scan(102)}}, {"\033[20;3~"sv, {scan(112)}},  // F9
        {"\033[21;2~"sv, {scan(93)}}, {"\033[21;5~"sv, {scan(103)}}, {"\033[21;3~"sv, {scan(113)}},  // F10
        {"\033[23;2~"sv, {scan(135)}}, {"\033[23;5~"sv, {scan(137)}}, {"\033[23;3~"sv, {scan(139)}},  // F11
        {"\033[24;2~"sv, {scan(136)}}, {"\033[24;5~"sv, {scan(138)}}, {"\033[24;3~"sv, {scan(140)}},  // F12
        // Several modifiers: Alt wins over Ctrl, Ctrl over Shift; Meta counts as Alt.
        {"\033[1;6P"sv, {scan(94)}},    // Ctrl-Shift
        {"\033[1;7P"sv, {scan(104)}},   // Ctrl-Alt
        {"\033[1;4P"sv, {scan(104)}},   // Alt-Shift
        {"\033[15;8~"sv, {scan(108)}},  // Ctrl-Alt-Shift
        {"\033[1;9P"sv, {scan(104)}},   // Meta
        // Older xterm: the modifier inside SS3.
        {"\033O2P"sv, {scan(84)}}, {"\033O5Q"sv, {scan(95)}},
        // rxvt: '^' Ctrl, '$' Shift, '@' Ctrl-Shift, ESC before the key for Alt; 25~ and on are
        // Shift-F3 and on, as on the Linux console.
        {"\033[11^"sv, {scan(94)}}, {"\033[24^"sv, {scan(138)}}, {"\033[23$"sv, {scan(135)}},
        {"\033[21@"sv, {scan(103)}}, {"\033[25~"sv, {scan(86)}}, {"\033[34~"sv, {scan(93)}},
        {"\033\033[11~"sv, {scan(104)}}, {"\033\033OP"sv, {scan(104)}},
        // clang-format on
    });
}

TEST(TerminalKeys, CursorAndEditingKeysInEveryTerminalsForm) {
    expect_decided_at_once({
        // clang-format off
        {"\033[A"sv, {scan(72)}}, {"\033OA"sv, {scan(72)}},  // Up, normal and application mode
        {"\033[B"sv, {scan(80)}}, {"\033OB"sv, {scan(80)}},  // Down
        {"\033[C"sv, {scan(77)}}, {"\033OC"sv, {scan(77)}},  // Right
        {"\033[D"sv, {scan(75)}}, {"\033OD"sv, {scan(75)}},  // Left
        {"\033[H"sv, {scan(71)}}, {"\033OH"sv, {scan(71)}},  // Home: xterm
        {"\033[1~"sv, {scan(71)}}, {"\033[7~"sv, {scan(71)}},  // Home: VT220, tmux, screen; rxvt
        {"\033[F"sv, {scan(79)}}, {"\033OF"sv, {scan(79)}},  // End: xterm
        {"\033[4~"sv, {scan(79)}}, {"\033[8~"sv, {scan(79)}},  // End: VT220, tmux, screen; rxvt
        {"\033[5~"sv, {scan(73)}},  // PgUp
        {"\033[6~"sv, {scan(81)}},  // PgDn
        {"\033[2~"sv, {scan(82)}},  // Ins
        {"\033[3~"sv, {scan(83)}},  // Del
        {"\033[Z"sv, {scan(15)}},   // Shift-Tab
        // Ctrl with the keys of the extended table.
        {"\033[1;5D"sv, {scan(115)}}, {"\033[1;5C"sv, {scan(116)}},  // Ctrl-Left, Ctrl-Right
        {"\033[1;5F"sv, {scan(117)}}, {"\033[4;5~"sv, {scan(117)}},  // Ctrl-End
        {"\033[6;5~"sv, {scan(118)}},                                // Ctrl-PgDn
        {"\033[1;5H"sv, {scan(119)}}, {"\033[1;5~"sv, {scan(119)}},  // Ctrl-Home
        {"\033[5;5~"sv, {scan(132)}},                                // Ctrl-PgUp
        {"\033[5D"sv, {scan(115)}},                                  // older xterm Ctrl-Left
        {"\033Od"sv, {scan(115)}}, {"\033Oc"sv, {scan(116)}},        // rxvt Ctrl-Left, Ctrl-Right
        {"\033[8^"sv, {scan(117)}}, {"\033[6^"sv, {scan(118)}},      // rxvt Ctrl-End, Ctrl-PgDn
        {"\033[7^"sv, {scan(119)}}, {"\033[5^"sv, {scan(132)}},      // rxvt Ctrl-Home, Ctrl-PgUp
        // Shift leaves the cursor keys as they are, as on the PC.
        {"\033[1;2A"sv, {scan(72)}}, {"\033[1;2H"sv, {scan(71)}}, {"\033[a"sv, {scan(72)}},
        {"\033[2$"sv, {scan(82)}}, {"\033[3;2~"sv, {scan(83)}},
        // The numeric keypad in application mode types its characters.
        {"\033OM"sv, {ch(13)}}, {"\033Op"sv, {ch('0')}}, {"\033Oy"sv, {ch('9')}},
        {"\033Ok"sv, {ch('+')}}, {"\033Oo"sv, {ch('/')}},
        // clang-format on
    });
}

// Keys that the PC reports with a scan code outside the extended key table come out with that
// scan code; poll_key then gives nothing for them, so none of them ends the key wait.
TEST(TerminalKeys, KeysOutsideTheExtendedTableGiveTheirScanCodeAndDoNotEndTheWait) {
    // clang-format off
    const std::vector<Case> cases = {
        {"\033\r"sv, {scan(28)}},          // Alt-Enter
        {"\033[1;5A"sv, {scan(141)}},      // Ctrl-Up
        {"\033Oa"sv, {scan(141)}},         // rxvt Ctrl-Up
        {"\033[1;5B"sv, {scan(145)}},      // Ctrl-Down
        {"\033[1;3A"sv, {scan(152)}},      // Alt-Up
        {"\033\033[A"sv, {scan(152)}},     // Alt-Up as ESC before the key
        {"\033\033OA"sv, {scan(152)}},
        {"\033[1;3D"sv, {scan(155)}},      // Alt-Left
        {"\033[1;3H"sv, {scan(151)}},      // Alt-Home
        {"\033[2;5~"sv, {scan(146)}},      // Ctrl-Ins
        {"\033[2^"sv, {scan(146)}},        // rxvt Ctrl-Ins
        {"\033[3;5~"sv, {scan(147)}},      // Ctrl-Del
        {"\033[3;3~"sv, {scan(163)}},      // Alt-Del
        {"\033[E"sv, {scan(76)}},          // keypad 5 without Num Lock
        {"\033[1;5E"sv, {scan(143)}},
        {"\033[1;3E"sv, {}},               // Alt with keypad 5: the PC reports nothing
        {"\033\t"sv, {scan(165)}},         // Alt-Tab
        {"\033[1;5Z"sv, {scan(148)}},      // Ctrl-Shift-Tab: Ctrl-Tab
        {"\033\x7f"sv, {scan(14)}},        // Alt-Backspace
        {"\033;"sv, {scan(39)}},           // Alt with punctuation
        {"\033,"sv, {scan(51)}},
        {"\033/"sv, {scan(53)}},
    };
    // clang-format on
    expect_decided_at_once(cases);
    for (const Case& c : cases) {
        for (const PcKey key : c.keys) {
            SCOPED_TRACE(visible(c.bytes));
            EXPECT_EQ(key.character, 0);
            EXPECT_FALSE(quelfar::platform::is_extended_key(key.scan));
        }
    }
}

// --- ESC before a key: Alt

TEST(TerminalKeys, EscBeforeALetterOrDigitIsAltWithThatKey) {
    struct Row {
        std::string_view keys;
        int first_scan;
    };
    const Row rows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890-=", 120}};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            const int expected = row.first_scan + static_cast<int>(i);
            std::string lower = "\033";
            lower += row.keys[i];
            SCOPED_TRACE(visible(lower));
            EXPECT_EQ(keys_of(lower), std::vector<PcKey>{scan(expected)});
            if (row.keys[i] >= 'a' && row.keys[i] <= 'z') {
                std::string upper = "\033";
                upper.push_back(static_cast<char>(row.keys[i] - 'a' + 'A'));
                EXPECT_EQ(keys_of(upper), std::vector<PcKey>{scan(expected)});
            }
        }
    }
}

TEST(TerminalKeys, EscBeforeAnotherByteIsTheEscKeyAndThenThatByte) {
    expect_decided_at_once({
        {"\033!"sv, {ch(27), ch('!')}},
        {"\033\x01"sv, {ch(27), ch(1)}},
        {"\033\xc3\xa9"sv, {ch(27), ch(130)}},
        {"\033 "sv, {ch(' ')}},  // Alt-Space types the space, as on the PC
        {"\033\033a"sv, {ch(27), scan(30)}},
        {"\033\033\033[A"sv, {ch(27), scan(152)}},
    });
}

// --- The progressive keyboard protocol: CSI code ; modifiers u

// The protocol's form of a key, CSI code ; modifiers u (modifiers 1 for none, left out).
std::string protocol_form(int code, int modifiers = 1) {
    std::string out = "\033[" + std::to_string(code);
    if (modifiers != 1) out += ";" + std::to_string(modifiers);
    return out + "u";
}

TEST(TerminalKeys, EveryKeyInTheKeyboardProtocolsFormGivesWhatItsLegacyFormGives) {
    struct Pair {
        std::string legacy, protocol;
    };
    // clang-format off
    std::vector<Pair> pairs = {
        // Esc, alone and with Shift and Ctrl (the PC's Esc for all three)
        {"\033", protocol_form(27)}, {"\033", protocol_form(27, 2)}, {"\033", protocol_form(27, 5)},
        // Enter, Tab and Backspace keep their bytes alone; with modifiers they are coded
        {"\r", protocol_form(13)}, {"\n", protocol_form(13, 5)}, {"\033\r", protocol_form(13, 3)},
        {"\t", protocol_form(9)}, {"\033[Z", protocol_form(9, 2)}, {"\033\t", protocol_form(9, 3)},
        {"\x7f", protocol_form(127)}, {"\033\x7f", protocol_form(127, 3)}, {"\033\x08", protocol_form(127, 7)},
        // Ctrl with the keys whose control character the legacy form sends
        {"\x00"s, protocol_form('2', 5)}, {"\x1b", protocol_form('[', 5)}, {"\x1c", protocol_form('\\', 5)},
        {"\x1d", protocol_form(']', 5)}, {"\x1e", protocol_form('6', 5)}, {"\x1f", protocol_form('-', 5)},
        // The keypad in application mode, and without Num Lock
        {"\033OM", protocol_form(57414)}, {"\033On", protocol_form(57409)}, {"\033Oo", protocol_form(57410)},
        {"\033Oj", protocol_form(57411)}, {"\033Om", protocol_form(57412)}, {"\033Ok", protocol_form(57413)},
        {"\033OX", protocol_form(57415)}, {"\033Ol", protocol_form(57416)},
        {"\033[A", protocol_form(57419)}, {"\033[E", protocol_form(57427)}, {"\033[1;5F", protocol_form(57424, 5)},
        {"\033[6~", protocol_form(57422)}, {"\033[3;5~", protocol_form(57426, 5)},
        // The legacy forms that the protocol keeps for the other keys, with Caps Lock or Num
        // Lock reported, which change nothing
        {"\033[A", "\033[1;65A"}, {"\033[1;5A", "\033[1;69A"}, {"\033[15;3~", "\033[15;131~"},
        {"\033", protocol_form(27, 65)}, {"\033", protocol_form(27, 129)},
    };
    // clang-format on
    // Ctrl and Alt with every letter, and Alt with every other key of the legacy Alt table
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        pairs.push_back({std::string(1, static_cast<char>(letter - 'a' + 1)), protocol_form(letter, 5)});
        pairs.push_back({std::string(1, static_cast<char>(letter - 'a' + 1)), protocol_form(letter, 6)});
        pairs.push_back({std::string("\033") + letter, protocol_form(letter, 3)});
        pairs.push_back({std::string("\033") + letter, protocol_form(letter, 4)});  // Alt-Shift
        pairs.push_back({std::string("\033") + letter, protocol_form(letter, 7)});  // Ctrl-Alt: Alt wins
    }
    for (const char key : "1234567890-=[;'`\\,./ "sv) {
        pairs.push_back({std::string("\033") + key, protocol_form(key, 3)});
    }
    for (const Pair& p : pairs) {
        SCOPED_TRACE(visible(p.legacy) + " against " + visible(p.protocol));
        const std::vector<PcKey> legacy = keys_of(p.legacy);
        ASSERT_EQ(legacy.size(), 1U);
        // The protocol's form is decided at once: no settle, whatever key it is
        const Pulled got = pull_now(p.protocol);
        EXPECT_EQ(got.keys, legacy);
        EXPECT_EQ(got.last, Pull::none);
    }
}

TEST(TerminalKeys, KeyboardProtocolKeysWithoutALegacyForm) {
    expect_decided_at_once({
        // clang-format off
        {"\033[57361;5u"sv, {scan(114)}},                   // Ctrl-Print Screen
        {"\033[57362;5u"sv, {PcKey::ctrl_break()}},         // Ctrl-Pause
        {"\033[57362u"sv, {}},                              // Pause alone: no key on the PC
        {"\033[33;3u"sv, {scan(120)}},                      // Alt-! as its shifted code: Alt-1
        {"\033[65;5u"sv, {ch(1)}},                          // a capital's code: the letter with Shift
        {"\033[49;5u"sv, {}},                               // Ctrl-1: the PC has no code for it
        {"\033[57400;5u"sv, {scan(117)}},                   // Ctrl with keypad 1: Ctrl-End
        {"\033[57400u"sv, {ch('1')}},                       // keypad 1 with Num Lock
        {"\033[233;5u"sv, {ch(130)}},                       // Ctrl-é: a key of another layout types é
        {"\033[8364;3u"sv, {ch('?')}},                      // Alt-€: a character code page 437 lacks
        // Sub-parameters and fields of the other flags: press and repeat count, alternates and
        // text are read past
        {"\033[97;5:1u"sv, {ch(1)}}, {"\033[97;5:2u"sv, {ch(1)}},
        {"\033[97:65;6u"sv, {ch(1)}}, {"\033[97;5;97u"sv, {ch(1)}},
        {"\033[27;3u"sv, {scan(1)}},                       // Alt-Esc, which legacy forms cannot tell
        // F13 to F35: no key of the PC keyboard, with or without modifiers, and swallowed
        // whole (the Esc after them is a key of its own)
        {"\033[57376u"sv, {}}, {"\033[57387;2u"sv, {}}, {"\033[57388;5u"sv, {}},
        {"\033[57398;3u\033[27u"sv, {ch(27)}},
        {"\033\033[27u"sv, {scan(1)}},                      // ESC before it: Alt
        // clang-format on
    });
}

// --- A lone ESC and settle

TEST(TerminalKeys, LoneEscWaitsUntilSettleThenIsTheEscKey) {
    TerminalKeyDecoder decoder;
    PcKey key{};
    decoder.push("\033"sv);
    EXPECT_EQ(decoder.pull(key), Pull::incomplete);
    EXPECT_EQ(decoder.pull(key), Pull::incomplete);
    decoder.settle();
    ASSERT_EQ(decoder.pull(key), Pull::key);
    EXPECT_EQ(key, ch(27));
    EXPECT_EQ(decoder.pull(key), Pull::none);

    // Bytes that arrive after the settle are decided on their own.
    decoder.push("\033"sv);
    decoder.settle();
    decoder.push("a"sv);
    Pulled got;
    pull_into(decoder, got);
    EXPECT_EQ(got.keys, (std::vector<PcKey>{ch(27), ch('a')}));
    EXPECT_EQ(got.last, Pull::none);

    // Without a settle, the byte that follows is still part of the escape.
    decoder.push("\033"sv);
    EXPECT_EQ(decoder.pull(key), Pull::incomplete);
    decoder.push("a"sv);
    ASSERT_EQ(decoder.pull(key), Pull::key);
    EXPECT_EQ(key, scan(30));
}

TEST(TerminalKeys, SettleDecidesWhatIsPendingAsItStands) {
    const std::vector<Case> cases = {
        {"\033"sv, {ch(27)}},
        {"\033\033"sv, {ch(27), ch(27)}},
        {"x\033"sv, {ch('x'), ch(27)}},
        {"\033O"sv, {scan(24)}},  // Alt-O (Alt-Shift-O): no key sequence follows
        {"\033P"sv, {scan(25)}},  // Alt-P: no string follows
        {"\033["sv, {scan(26)}},  // Alt-[, which poll_key discards
        {"\033[1;5"sv, {}},       // a cut-short sequence is swallowed
        {"\033\033[1"sv, {}},
        {"\033[["sv, {}},
        {"\033O5"sv, {}},
        {"\033[M !"sv, {}},    // a cut-short mouse report
        {"\033]0;tit"sv, {}},  // a cut-short terminal string
        {"\033]0;tit\033"sv, {}},
        {"\xe2\x8c"sv, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.bytes));
        EXPECT_EQ(pull_now(c.bytes).last, Pull::incomplete);
        EXPECT_EQ(keys_of(c.bytes), c.keys);
    }

    // A terminal string cut short by settle does not swallow the keys typed after it.
    TerminalKeyDecoder decoder;
    decoder.push("\033]0;title"sv);
    Pulled got;
    pull_into(decoder, got);
    EXPECT_EQ(got.last, Pull::incomplete);
    decoder.settle();
    decoder.push("x"sv);
    pull_into(decoder, got);
    EXPECT_EQ(got.keys, std::vector<PcKey>{ch('x')});
    EXPECT_EQ(got.last, Pull::none);
}

// --- Bytes split across pushes

TEST(TerminalKeys, SameKeysWhereverTheBytesAreSplit) {
    const std::vector<Case> cases = {
        {"\033[15;5~"sv, {scan(98)}},
        {"\033OP"sv, {scan(59)}},
        {"\033\033[A"sv, {scan(152)}},
        {"\033[[E"sv, {scan(63)}},
        {"\033[2$"sv, {scan(82)}},
        {"\xe2\x8c\xa0\xc3\xa9"sv, {ch(244), ch(130)}},
        {"a\033[1;3Bb"sv, {ch('a'), scan(160), ch('b')}},
        {"\033]0;title\007x"sv, {ch('x')}},
        {"\033]0;title\033\\x"sv, {ch('x')}},
        {"\033P1$r0m\033\\x"sv, {ch('x')}},
        {"\033[<0;10;20Mx"sv, {ch('x')}},
        {"\033[MABCx"sv, {ch('x')}},
        {"\033[27u\033[97;5:1ux"sv, {ch(27), ch(1), ch('x')}},
    };
    for (const Case& c : cases) {
        const std::size_t n = c.bytes.size();
        // Every split into two or three pushes, pulling after each push.
        for (std::size_t i = 0; i <= n; ++i) {
            for (std::size_t j = i; j <= n; ++j) {
                SCOPED_TRACE(visible(c.bytes) + " split at " + std::to_string(i) + ", " + std::to_string(j));
                TerminalKeyDecoder decoder;
                Pulled got;
                decoder.push(c.bytes.substr(0, i));
                pull_into(decoder, got);
                decoder.push(c.bytes.substr(i, j - i));
                pull_into(decoder, got);
                decoder.push(c.bytes.substr(j));
                pull_into(decoder, got);
                EXPECT_EQ(got.keys, c.keys);
                EXPECT_EQ(got.last, Pull::none);
            }
        }
    }
}

// --- Sequences that name no key

TEST(TerminalKeys, SequencesThatNameNoKeyAreSwallowedWhole) {
    const std::string long_parameters(100, '1');
    const std::string very_long_sequence = "\033[" + std::string(1000, ';') + "A";
    // clang-format off
    const std::vector<std::string> sequences = {
        "\033[I", "\033[O",                              // focus in, focus out
        "\033[<0;10;20M", "\033[<0;10;20m",              // SGR mouse press, release
        "\033[M !!", "\033[MABC", "\033[M\033[A",        // X10 mouse: three bytes of any value
        "\033[24;80R", "\033[1;1R",                      // cursor position reports
        "\033[?62;22c", "\033[>41;354;0c",               // device attribute replies
        "\033[?1;2$y", "\033[2;1$y",                     // mode reports
        "\033]11;rgb:0000/0000/0000\007",                // OSC ended by BEL
        "\033]0;title\033\\",                            // OSC ended by ST
        "\033P1$r0m\033\\", "\033P>|xterm(354)\033\\",   // DCS replies
        "\033_Gi=1;OK\033\\", "\033^private\033\\",      // APC, PM
        "\033[200~", "\033[201~",                        // bracketed-paste markers
        "\033[5z", "\033[99~", "\033[0~", "\033[~",      // unknown final or number
        "\033[1;2;3A", "\033[1:2A", "\033[1;17A",        // parameters that no key has
        "\033[3;1A", "\033[1;A",
        "\033[27;5;13~",                                 // xterm's other keys with modifiers
        "\033[57441u", "\033[57428u", "\033[57358;65u",   // keyboard protocol: Shift, a media key,
        "\033[97;5:3u", "\033[97;17u", "\033[?1u",        // Caps Lock alone, a release, Hyper, a reply
        "\033[u", "\033[;5u", "\033[57344u",              // no code, a private code of no key,
        "\033[133;5u", "\033[55296u", "\033[1114112u",     // a C1 control, a surrogate, beyond Unicode
        "\033[ q", "\033Oz",
        "\033[" + long_parameters + "~",                 // too long to hold
        "\033[" + std::string(62, '0') + "1~",           // a key's form, but too long
        "\033O" + long_parameters + "P",
        very_long_sequence,
    };
    // clang-format on
    for (const std::string& sequence : sequences) {
        SCOPED_TRACE(visible(sequence));
        // Nothing of it becomes a key, and it ends exactly where it should: the key after it is
        // decided, and decided at once.
        const Pulled got = pull_now(sequence + "x");
        EXPECT_EQ(got.keys, std::vector<PcKey>{ch('x')});
        EXPECT_EQ(got.last, Pull::none);
    }

    // One after another, with nothing between them.
    std::string all;
    for (const std::string& sequence : sequences) all += sequence;
    EXPECT_EQ(keys_of(all + "x"), std::vector<PcKey>{ch('x')});
}

TEST(TerminalKeys, ByteThatCannotContinueASequenceEndsItAndIsDecided) {
    expect_decided_at_once({
        {"\033[1;5\r"sv, {ch(13)}},
        {"\033[12\033[A"sv, {scan(72)}},
        {"\033O5\033OP"sv, {scan(59)}},
        {"\033[[\r"sv, {ch(13)}},
        {"\033[\r"sv, {scan(26), ch(13)}},               // ESC [ began no sequence: Alt-[
        {"\033O\r"sv, {scan(24), ch(13)}},               // Alt-O
        {"\033]0;x\033[A"sv, {scan(72)}},                // ESC ends a terminal string
        {"\033[200~hi\033[201~"sv, {ch('h'), ch('i')}},  // pasted text is typed
    });
    const Pulled got = pull_now("\033[" + std::string(300, '1') + "\r");
    EXPECT_EQ(got.keys, std::vector<PcKey>{ch(13)});
}

TEST(TerminalKeys, OverLongSequenceIsSkippedUpToItsFinalByte) {
    // The decoder says incomplete while it skips the rest; pushed in small pieces, the sequence
    // still ends at its final byte and the next key comes through.
    TerminalKeyDecoder decoder;
    Pulled got;
    decoder.push("\033[");
    for (int i = 0; i < 10'000; ++i) {
        decoder.push("12;");
        pull_into(decoder, got);
        ASSERT_EQ(got.last, Pull::incomplete);
    }
    decoder.push("~x");
    pull_into(decoder, got);
    EXPECT_EQ(got.keys, std::vector<PcKey>{ch('x')});
    EXPECT_EQ(got.last, Pull::none);
}

// --- Any bytes at all

std::string random_bytes(std::mt19937& rng, std::size_t count) {
    // Bytes that begin and continue sequences are common, so that many sequences form and break.
    static constexpr std::string_view likely = "\033\033\033[[[OOP];;;0123456789~ABCDHMRZ<?$^\x07\\\r\xe2\x8c\xc3";
    std::uniform_int_distribution<int> pick_kind(0, 3);
    std::uniform_int_distribution<std::size_t> pick_likely(0, likely.size() - 1);
    std::uniform_int_distribution<int> pick_byte(0, 255);
    std::string bytes;
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes += pick_kind(rng) == 0 ? static_cast<char>(pick_byte(rng)) : likely[pick_likely(rng)];
    }
    return bytes;
}

TEST(TerminalKeys, RandomBytesAreAllDecidedAndGiveTheSameKeysHoweverTheyArrive) {
    std::mt19937 rng(20261222);
    const std::string bytes = random_bytes(rng, 200'000);

    // At once.
    TerminalKeyDecoder whole;
    whole.push(bytes);
    Pulled at_once;
    pull_into(whole, at_once, bytes.size());
    whole.settle();
    pull_into(whole, at_once, bytes.size());
    ASSERT_EQ(at_once.last, Pull::none);
    EXPECT_LE(at_once.keys.size(), bytes.size());
    EXPECT_FALSE(at_once.keys.empty());

    // In pieces of 1 to 16 bytes, pulling after each: the same keys.
    std::uniform_int_distribution<std::size_t> piece(1, 16);
    TerminalKeyDecoder pieces;
    Pulled in_pieces;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(piece(rng), bytes.size() - at);
        pieces.push(std::string_view{bytes}.substr(at, n));
        at += n;
        pull_into(pieces, in_pieces, bytes.size());
    }
    pieces.settle();
    pull_into(pieces, in_pieces, bytes.size());
    ASSERT_EQ(in_pieces.last, Pull::none);
    EXPECT_EQ(in_pieces.keys, at_once.keys);

    // In pieces, settling whenever the decoder says incomplete: every byte is still decided.
    TerminalKeyDecoder settling;
    Pulled settled;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(piece(rng), bytes.size() - at);
        settling.push(std::string_view{bytes}.substr(at, n));
        at += n;
        pull_into(settling, settled, bytes.size());
        if (settled.last == Pull::incomplete) {
            settling.settle();
            pull_into(settling, settled, bytes.size());
            ASSERT_EQ(settled.last, Pull::none);
        }
    }
    settling.settle();
    pull_into(settling, settled, bytes.size());
    EXPECT_EQ(settled.last, Pull::none);
}

}  // namespace
