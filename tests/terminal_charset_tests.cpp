// The character set of a terminal that is not UTF-8: which set a locale names, how each
// character of code page 437 is shown there, and what a byte typed in that set means.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common/terminal_charset.hpp"
#include "host/common/terminal_keys.hpp"
#include "platform/cp437.hpp"

namespace quelfar::testing {
namespace {

using host::EncodedCharacter;
using host::TerminalCharset;
using Set = EncodedCharacter::Set;

// Spellings that differ in case, hyphens or underscores must give the same set, so "ISO8859-1" and
// "iso_8859_1" are both Latin-1. "ISO-8859-1" is a prefix of "ISO-8859-15", so a match on the
// beginning alone would take Latin-9 for Latin-1. A codeset outside the supported ones, such as
// KOI8-R, falls back to ASCII.
TEST(TerminalCharset, TheLocalesCodesetNamesTheSet) {
    const std::pair<const char*, TerminalCharset> cases[] = {
        {"UTF-8", TerminalCharset::utf8},
        {"utf8", TerminalCharset::utf8},
        {"ISO-8859-1", TerminalCharset::latin1},
        {"ISO8859-1", TerminalCharset::latin1},
        {"iso_8859_1", TerminalCharset::latin1},
        {"ISO-8859-15", TerminalCharset::latin9},
        {"ANSI_X3.4-1968", TerminalCharset::ascii},
        {"KOI8-R", TerminalCharset::ascii},
        {"", TerminalCharset::ascii},
    };
    for (const auto& [codeset, expected] : cases) EXPECT_EQ(host::charset_of_codeset(codeset), expected) << codeset;
}

// The result is optional because a locale name need not state a codeset: "de_DE" gives nullopt,
// not a guess. "C" and "POSIX" have no dot yet count as ASCII. A modifier after "@" is no part of
// the codeset: "de_DE.ISO-8859-15@euro" gives Latin-9, while "de_DE@euro" still states none.
TEST(TerminalCharset, ALocaleNameThatStatesItsCodesetNamesTheSet) {
    const std::pair<const char*, std::optional<TerminalCharset>> cases[] = {
        {"C.UTF-8", TerminalCharset::utf8},
        {"en_GB.utf8", TerminalCharset::utf8},
        {"de_DE.ISO-8859-15@euro", TerminalCharset::latin9},
        {"fr_FR.ISO-8859-1", TerminalCharset::latin1},
        {"ru_RU.KOI8-R", TerminalCharset::ascii},
        {"C", TerminalCharset::ascii},
        {"POSIX", TerminalCharset::ascii},
        {"de_DE", std::nullopt},
        {"de_DE@euro", std::nullopt},
        {"en_US.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(host::charset_of_locale_name(name), expected) << name;
}

// UTF-8 is left out because a character may take several bytes there, while an EncodedCharacter
// holds one.
TEST(TerminalCharset, EveryCharacterOfCodePage437ComesOutAsOneByteTheSetHas) {
    for (const TerminalCharset charset : {TerminalCharset::ascii, TerminalCharset::latin1, TerminalCharset::latin9}) {
        for (int code = 0; code < 256; ++code) {
            const char32_t ch = platform::cp437_to_unicode[static_cast<std::size_t>(code)];
            const EncodedCharacter e = host::encode_character(charset, ch);
            // Plain char may be signed, and then 0xE4 would compare as -28 and fail the range
            // checks below.
            const auto byte = static_cast<std::uint8_t>(e.byte);
            SCOPED_TRACE(::testing::Message() << "charset " << int(charset) << " code " << code);
            // The text case shuts out control codes: below 0x20, 0x7F, and 0x80 to 0x9F, which are
            // C1 controls in the Latin sets.
            switch (e.set) {
                case Set::text:
                    // A printable character: ASCII, or on a Latin set its upper half
                    EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || (charset != TerminalCharset::ascii && byte >= 0xA0));
                    break;
                // DEC line drawing replaces just the positions 0x5F to 0x7E; a byte outside them
                // would show as an ordinary character.
                case Set::lines: EXPECT_TRUE(byte >= 0x5F && byte <= 0x7E); break;
                // The full block alone may come out as a blank; another character landing here
                // fails the test.
                case Set::blank: EXPECT_EQ(ch, U'\u2588'); break;
            }
            // ASCII stays itself
            if (ch >= 0x20 && ch < 0x7F) {
                // The extra parentheses keep the comma inside the braces from splitting the
                // macro's arguments.
                EXPECT_EQ(e, (EncodedCharacter{Set::text, static_cast<char>(ch)}));
            }
        }
    }
}

// The table fixes an order of choice: the set's own character comes before line drawing, so '°' is
// byte 0xB0 on Latin-1 but line drawing 'f' on ASCII. Where neither has the character, a lookalike
// stands in ('ä' becomes 'a', '╔' the single corner 'l'), and '?' is the last resort. Latin-9 has
// '€' at 0xA4 where Latin-1 has '¤', so each set lacks the other's sign.
TEST(TerminalCharset, LinesAreDecLineDrawingAndLettersTheSetsOwn) {
    struct Case {
        TerminalCharset charset;
        char32_t ch;
        EncodedCharacter expected;
    };
    const Case cases[] = {
        {TerminalCharset::ascii, U'─', {Set::lines, 'q'}},    {TerminalCharset::ascii, U'│', {Set::lines, 'x'}},
        {TerminalCharset::ascii, U'┼', {Set::lines, 'n'}},    {TerminalCharset::ascii, U'├', {Set::lines, 't'}},
        {TerminalCharset::ascii, U'┐', {Set::lines, 'k'}},    {TerminalCharset::ascii, U'┴', {Set::lines, 'v'}},
        {TerminalCharset::latin1, U'╔', {Set::lines, 'l'}},   {TerminalCharset::ascii, U'▄', {Set::lines, 'a'}},
        {TerminalCharset::ascii, U'⌠', {Set::lines, 'l'}},    {TerminalCharset::ascii, U'°', {Set::lines, 'f'}},
        {TerminalCharset::latin1, U'⌡', {Set::lines, 'j'}},   {TerminalCharset::latin1, U'°', {Set::text, '\xb0'}},
        {TerminalCharset::ascii, U'·', {Set::lines, '~'}},    {TerminalCharset::latin1, U'·', {Set::text, '\xb7'}},
        {TerminalCharset::latin1, U'ä', {Set::text, '\xe4'}}, {TerminalCharset::latin9, U'ä', {Set::text, '\xe4'}},
        {TerminalCharset::ascii, U'ä', {Set::text, 'a'}},     {TerminalCharset::ascii, U'É', {Set::text, 'E'}},
        {TerminalCharset::latin9, U'€', {Set::text, '\xa4'}}, {TerminalCharset::latin1, U'€', {Set::text, '?'}},
        {TerminalCharset::latin9, U'¤', {Set::text, '?'}},    {TerminalCharset::ascii, U'≡', {Set::text, '='}},
        {TerminalCharset::ascii, U'█', {Set::blank, ' '}},    {TerminalCharset::latin1, U'☺', {Set::text, '?'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::encode_character(c.charset, c.ch), c.expected)
            << "charset " << int(c.charset) << " U+" << std::hex << std::uint32_t(c.ch);
    }
}

// This is the way back from the terminal: 'é' arrives as 0xE9 in Latin-1 and must become code 130.
// A byte whose character code page 437 lacks gives '?'.
TEST(TerminalCharset, ATypedByteGivesTheCodePage437CodeOfItsCharacter) {
    struct Case {
        TerminalCharset charset;
        std::uint8_t byte;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {TerminalCharset::latin1, 0xE9, 130},  // é
        {TerminalCharset::latin1, 0xE4, 132},  // ä
        {TerminalCharset::latin1, 0xC7, 128},  // Ç
        {TerminalCharset::latin1, 0xA3, 156},  // £
        {TerminalCharset::latin1, 0xB5, 230},  // µ
        {TerminalCharset::latin1, 0xA4, '?'},  // ¤: code page 437 has none
        {TerminalCharset::latin1, 0x85, '?'},  // a C1 control: no character
        {TerminalCharset::latin9, 0xE9, 130},  // é
        {TerminalCharset::latin9, 0xA4, '?'},  // €: code page 437 has none
        {TerminalCharset::latin9, 0xBD, '?'},  // œ
        {TerminalCharset::ascii, 0xE9, '?'},   // no character in ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::cp437_of_typed_byte(c.charset, c.byte), c.expected)
            << "charset " << int(c.charset) << " byte " << int(c.byte);
    }
    // Every Latin-1 byte that is a character of code page 437 gives the code showing it
    for (int byte = 0xA0; byte < 0x100; ++byte) {
        const std::uint8_t code = host::cp437_of_typed_byte(TerminalCharset::latin1, static_cast<std::uint8_t>(byte));
        // '?' marks a byte without an equivalent; its code shows U+003F, which could never equal a
        // byte from 0xA0 up.
        if (code != '?') {
            // Latin-1 bytes equal their Unicode code points, so the byte serves as the expected
            // character: 0xE9 gives 130, which must show U+00E9.
            EXPECT_EQ(platform::cp437_to_unicode[code], static_cast<char32_t>(byte)) << byte;
        }
    }
}

// The same two bytes, C3 A9, must be two keys in Latin-1 and a single key in UTF-8.
TEST(TerminalCharset, TheKeyDecoderReadsBytesInTheTerminalsSet) {
    struct Case {
        TerminalCharset charset;
        std::string typed;
        std::vector<std::uint8_t> codes;
    };
    const Case cases[] = {
        {TerminalCharset::latin1, "\xe9", {130}},                 // é
        {TerminalCharset::latin1, "a\xe4\xc7", {'a', 132, 128}},  // a ä Ç
        {TerminalCharset::latin9, "\xa4\xe9", {'?', 130}},        // € é
        {TerminalCharset::ascii, "\xe9", {'?'}},                  // no character of ASCII, still a key
        {TerminalCharset::latin1, "\xc3\xa9", {'?', '?'}},  // UTF-8 é: Latin-1 Ã and ©, which code page 437 lacks
        {TerminalCharset::utf8, "\xc3\xa9", {130}},         // and one character of UTF-8
    };
    for (const Case& c : cases) {
        // A new decoder for each case keeps the charset and any unread bytes of one case out of
        // the next.
        host::TerminalKeyDecoder decoder;
        // The set is chosen before any byte is pushed, so that no byte is read in the decoder's
        // initial set.
        decoder.set_charset(c.charset);
        decoder.push(c.typed);
        std::vector<std::uint8_t> codes;
        platform::PcKey key{};
        while (decoder.pull(key) == host::TerminalKeyDecoder::Pull::key) codes.push_back(key.character);
        // Comparing whole vectors checks the number of keys as well as their codes: a byte with no
        // character must still yield one '?', not vanish.
        EXPECT_EQ(codes, c.codes) << "charset " << int(c.charset) << " bytes " << c.typed.size();
    }
}

}  // namespace
}  // namespace quelfar::testing
