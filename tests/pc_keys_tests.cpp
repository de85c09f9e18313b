// The one PC key table, seen from every back-end: a key gives the same PC key whether a terminal
// names it in bytes or a keyboard reports it by physical key (the window, the page, Windows).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/physical_keyboard.hpp"
#include "host/common/terminal_keys.hpp"
#include "host/common/usb_keys.hpp"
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

namespace quelfar::host {
namespace {

using platform::PcKey;

// The keys that `bytes` give in a terminal that then goes quiet.
std::vector<PcKey> terminal_keys(std::string_view bytes) {
    TerminalKeyDecoder decoder;
    decoder.push(bytes);
    std::vector<PcKey> keys;
    PcKey key{};
    while (decoder.pull(key) == TerminalKeyDecoder::Pull::key) keys.push_back(key);
    decoder.settle();
    while (decoder.pull(key) == TerminalKeyDecoder::Pull::key) keys.push_back(key);
    return keys;
}

// The keys that one press of the physical key `usage` gives.
std::vector<PcKey> physical_keys(int usage, KeyModifiers modifiers) {
    const std::optional<PcKey> key = pc_key_for(usage, modifiers);
    if (!key) return {};
    return {*key};
}

// One key, as a terminal sends it and as a keyboard reports it.
struct SameKey {
    std::string bytes;
    int usage;
    KeyModifiers modifiers;
};

// The modifier states that xterm's parameter carries (2 Shift, 3 Alt, 5 Ctrl), with the held keys.
struct Held {
    const char* parameter;  // xterm's modifier parameter, "" for none
    KeyModifiers modifiers;
};
const std::vector<Held> modifier_states{
    {"", KeyModifiers{}},
    {"2", KeyModifiers{true, false, false, false}},
    {"3", KeyModifiers{false, false, true, false}},
    {"5", KeyModifiers{false, true, false, false}},
};

// The keys that terminals send as sequences, in every modifier state: a letter form
// (ESC [ 1 ; m letter, ESC O letter alone) or a numbered one (ESC [ n ; m ~).
std::vector<SameKey> sequence_keys() {
    struct LetterKey {
        char final_byte;
        bool ss3_alone;  // sent as ESC O letter without modifiers
        int usage;
    };
    const std::vector<LetterKey> letters{
        {'P', true, usb::f1},    {'Q', true, usb::f2},    {'R', true, usb::f3},     {'S', true, usb::f4},
        {'A', false, usb::up},   {'B', false, usb::down}, {'C', false, usb::right}, {'D', false, usb::left},
        {'H', false, usb::home}, {'F', false, usb::end},
    };
    struct NumberedKey {
        int number;
        int usage;
    };
    const std::vector<NumberedKey> numbered{
        {2, usb::insert},  {3, usb::delete_forward},
        {5, usb::page_up}, {6, usb::page_down},
        {15, usb::f5},     {17, usb::f6},
        {18, usb::f7},     {19, usb::f8},
        {20, usb::f9},     {21, usb::f10},
        {23, usb::f11},    {24, usb::f12},
    };
    std::vector<SameKey> keys;
    for (const Held& held : modifier_states) {
        const std::string m = held.parameter;
        for (const LetterKey& k : letters) {
            const std::string bytes =
                m.empty() ? std::string{k.ss3_alone ? "\033O" : "\033["} + k.final_byte : "\033[1;" + m + k.final_byte;
            keys.push_back({bytes, k.usage, held.modifiers});
        }
        for (const NumberedKey& k : numbered) {
            keys.push_back(
                {"\033[" + std::to_string(k.number) + (m.empty() ? "" : ";" + m) + "~", k.usage, held.modifiers});
        }
        // The keypad's centre key, which terminals send as ESC [ E; Shift takes it as the cursor
        // key when Num Lock is on.
        KeyModifiers centre = held.modifiers;
        centre.num_lock = centre.shift;
        keys.push_back({m.empty() ? "\033[E" : "\033[1;" + m + "E", usb::kp_5, centre});
    }
    return keys;
}

TEST(PcKeys, ATerminalsSequenceAndThePhysicalKeyGiveTheSameKey) {
    for (const SameKey& k : sequence_keys()) {
        EXPECT_EQ(terminal_keys(k.bytes), physical_keys(k.usage, k.modifiers)) << "ESC" << k.bytes.substr(1);
    }
}

TEST(PcKeys, ATerminalsCharactersAndThePhysicalKeyGiveTheSameKey) {
    constexpr KeyModifiers plain{};
    constexpr KeyModifiers shift{true, false, false, false};
    constexpr KeyModifiers ctrl{false, true, false, false};
    constexpr KeyModifiers alt{false, false, true, false};
    std::vector<SameKey> keys{
        {"\r", usb::enter, plain},       {"\033\r", usb::enter, alt},
        {"\n", usb::enter, ctrl},        {"\t", usb::tab, plain},
        {"\033[Z", usb::tab, shift},     {"\033\t", usb::tab, alt},
        {"\x7f", usb::backspace, plain}, {"\033\x7f", usb::backspace, alt},
        {"\033", usb::escape, plain},    {std::string{"\0", 1}, usb::digit_2, ctrl},
        {"\x1e", usb::digit_6, ctrl},    {"\x1f", usb::minus, ctrl},
        {"\033 ", usb::space, alt},      {"\033-", usb::minus, alt},
        {"\033=", usb::equals, alt},     {"\033;", usb::semicolon, alt},
        {"\033'", usb::apostrophe, alt}, {"\033`", usb::grave, alt},
        {"\033\\", usb::backslash, alt}, {"\033,", usb::comma, alt},
        {"\033.", usb::period, alt},     {"\033/", usb::slash, alt},
    };
    for (int letter = 0; letter < 26; ++letter) {
        const char lower = static_cast<char>('a' + letter);
        keys.push_back({std::string{static_cast<char>(letter + 1)}, usb::a + letter, ctrl});
        keys.push_back({std::string{"\033"} + lower, usb::a + letter, alt});
    }
    for (int digit = 1; digit <= 10; ++digit) {
        keys.push_back({std::string{"\033"} + static_cast<char>('0' + digit % 10), usb::digit_1 + digit - 1, alt});
    }
    for (const SameKey& k : keys) {
        EXPECT_EQ(terminal_keys(k.bytes), physical_keys(k.usage, k.modifiers))
            << "bytes " << k.bytes.size() << ": " << static_cast<int>(k.bytes.back());
    }
}

// The grey cursor keys of the enhanced keyboard report the keypad's codes, and with Alt codes of
// their own (Alt-Home 0 and 151, ...), which the lesson's key table lacks: poll_key discards them.
TEST(PcKeys, AltWithTheGreyCursorKeysGivesTheEnhancedKeyboardsCodes) {
    struct Grey {
        PcKeyName key;
        int alt_scan;
    };
    const std::vector<Grey> grey{
        {PcKeyName::home, 151},   {PcKeyName::up, 152},  {PcKeyName::page_up, 153}, {PcKeyName::left, 155},
        {PcKeyName::right, 157},  {PcKeyName::end, 159}, {PcKeyName::down, 160},    {PcKeyName::page_down, 161},
        {PcKeyName::insert, 162}, {PcKeyName::del, 163},
    };
    for (const Grey& g : grey) {
        const std::optional<PcKey> key = pc_key(g.key, PcModifiers{false, false, true});
        ASSERT_TRUE(key.has_value()) << g.alt_scan;
        EXPECT_EQ(*key, PcKey::from_scan(static_cast<std::uint8_t>(g.alt_scan)));
        EXPECT_FALSE(platform::is_extended_key(key->scan)) << g.alt_scan;
    }
    // The keypad's keys of the same names have no Alt code: Alt with them enters a character.
    EXPECT_EQ(pc_code(PcKeyName::kp_home, PcModifiers{false, false, true}), PcCode{});
}

}  // namespace
}  // namespace quelfar::host
