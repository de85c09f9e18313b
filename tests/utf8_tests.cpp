// The one UTF-8 decoder and encoder: well-formed characters, and every way a byte string can fail
// to be one (overlong forms, surrogates, values above U+10FFFF, cut-off and stray bytes); and the
// joining of UTF-16 units, given one at a time, into characters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/utf8.hpp"

namespace quelfar::host {
namespace {

using namespace std::literals;
using Kind = Utf8Front::Kind;

Utf8Front character(char32_t ch, std::size_t length) { return Utf8Front{Kind::character, ch, length}; }
Utf8Front malformed(std::size_t length) { return Utf8Front{Kind::malformed, 0, length}; }
Utf8Front incomplete(std::size_t length) { return Utf8Front{Kind::incomplete, 0, length}; }

TEST(Utf8, DecodesTheFrontOfABytesString) {
    struct Case {
        const char* what;
        std::string_view bytes;
        Utf8Front expected;
    };
    const std::vector<Case> cases{
        {"nothing", ""sv, Utf8Front{}},
        {"NUL is a character", "\0x"sv, character(0, 1)},
        {"ASCII, the rest left", "ab"sv, character('a', 1)},
        {"the last one-byte character", "\x7F"sv, character(0x7F, 1)},
        {"the first two-byte character", "\xC2\x80"sv, character(0x80, 2)},
        {"e acute", "\xC3\xA9z"sv, character(0xE9, 2)},
        {"the last two-byte character", "\xDF\xBF"sv, character(0x7FF, 2)},
        {"the first three-byte character", "\xE0\xA0\x80"sv, character(0x800, 3)},
        {"the top half of the integral", "\xE2\x8C\xA0"sv, character(0x2320, 3)},
        {"the last character before the surrogates", "\xED\x9F\xBF"sv, character(0xD7FF, 3)},
        {"the first character after them", "\xEE\x80\x80"sv, character(0xE000, 3)},
        {"the last three-byte character", "\xEF\xBF\xBF"sv, character(0xFFFF, 3)},
        {"the first four-byte character", "\xF0\x90\x80\x80"sv, character(0x10000, 4)},
        {"an emoji", "\xF0\x9F\x98\x80"sv, character(0x1F600, 4)},
        {"the last character of all", "\xF4\x8F\xBF\xBF"sv, character(0x10FFFF, 4)},
        // Overlong forms: a shorter form exists, so the lead byte or the second byte is refused.
        {"overlong slash, two bytes", "\xC0\xAF"sv, malformed(1)},
        {"overlong U+007F", "\xC1\xBF"sv, malformed(1)},
        {"overlong U+07FF, three bytes", "\xE0\x9F\xBF"sv, malformed(1)},
        {"overlong U+FFFF, four bytes", "\xF0\x8F\xBF\xBF"sv, malformed(1)},
        // Surrogates are no characters.
        {"the first surrogate", "\xED\xA0\x80"sv, malformed(1)},
        {"the last surrogate", "\xED\xBF\xBF"sv, malformed(1)},
        // Nothing above U+10FFFF.
        {"U+110000", "\xF4\x90\x80\x80"sv, malformed(1)},
        {"a lead byte of five-byte forms", "\xF8\x88\x80\x80\x80"sv, malformed(1)},
        {"F5, which leads nothing", "\xF5\x80\x80\x80"sv, malformed(1)},
        {"FF", "\xFF"sv, malformed(1)},
        // Stray and broken sequences: passed over by their longest well-formed start.
        {"a stray continuation byte", "\x80z"sv, malformed(1)},
        {"a lead byte followed by ASCII", "\xC3z"sv, malformed(1)},
        {"two good bytes of three, then ASCII", "\xE2\x8Cz"sv, malformed(2)},
        {"three good bytes of four, then a lead byte", "\xF0\x9F\x98\xC3\xA9"sv, malformed(3)},
        // Cut off at the end: may still be completed.
        {"a lone lead byte", "\xE2"sv, incomplete(1)},
        {"two bytes of three", "\xE2\x8C"sv, incomplete(2)},
        {"three bytes of four", "\xF0\x9F\x98"sv, incomplete(3)},
        {"a cut-off surrogate is already malformed", "\xED\xA0"sv, malformed(1)},
    };
    for (const Case& c : cases) {
        const Utf8Front got = decode_utf8_front(c.bytes);
        EXPECT_EQ(got.kind, c.expected.kind) << c.what;
        EXPECT_EQ(got.character, c.expected.character) << c.what;
        EXPECT_EQ(got.length, c.expected.length) << c.what;
    }
}

TEST(Utf8, OneCharacterIsExactlyOneWellFormedSequence) {
    EXPECT_TRUE(is_one_utf8_character("a"));
    EXPECT_TRUE(is_one_utf8_character("\xE2\x82\xAC"));
    EXPECT_TRUE(is_one_utf8_character("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_one_utf8_character(""));
    EXPECT_FALSE(is_one_utf8_character("ab"));
    EXPECT_FALSE(is_one_utf8_character("Enter"));
    EXPECT_FALSE(is_one_utf8_character("\xE2\x82"));      // cut off
    EXPECT_FALSE(is_one_utf8_character("\xC0\xAF"));      // overlong, though of a lead byte's length
    EXPECT_FALSE(is_one_utf8_character("\xED\xA0\x80"));  // a surrogate
}

// Every scalar value survives encoding and decoding, in the fewest bytes; what is no scalar value
// is written as U+FFFD.
TEST(Utf8, EncodesEveryScalarValueAndDecodesItBack) {
    for (char32_t ch = 0; ch <= max_code_point; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        std::string bytes;
        append_utf8(bytes, ch);
        const std::size_t shortest = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        ASSERT_EQ(bytes.size(), shortest) << std::hex << static_cast<unsigned>(ch);
        ASSERT_EQ(decode_utf8_front(bytes), character(ch, shortest)) << std::hex << static_cast<unsigned>(ch);
    }
    for (const char32_t not_scalar :
         {U'\xD800', U'\xDFFF', static_cast<char32_t>(0x110000), static_cast<char32_t>(0xFFFFFFFF)}) {
        std::string bytes;
        append_utf8(bytes, not_scalar);
        EXPECT_EQ(bytes, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(not_scalar);
    }
}

// Units given one at a time, as Windows gives them, become the characters they make: a pair of
// surrogates one character above U+FFFF, a half without its other half nothing.
TEST(Utf16Joiner, JoinsSurrogatePairsAndDropsUnpairedHalves) {
    struct Case {
        const char* what;
        std::u16string units;
        std::u32string characters;
    };
    const std::vector<Case> cases{
        {"characters of the BMP are themselves", u"a\u00E9\u2320\uFFFF", U"a\u00E9\u2320\uFFFF"},
        {"a pair is one character", {0xD83D, 0xDE00}, U"\U0001F600"},
        {"the first and the last pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, U"\U00010000\U0010FFFF"},
        {"a low half alone is dropped", {0xDC00, 'a'}, U"a"},
        {"a high half before a character is dropped", {0xD83D, 'a'}, U"a"},
        {"a high half before another pair is dropped", {0xD83D, 0xD83D, 0xDE00}, U"\U0001F600"},
        {"a high half waits for its low half", {'a', 0xD83D}, U"a"},
        {"a low half after a pair is alone", {0xD83D, 0xDE00, 0xDE00, 'b'}, U"\U0001F600b"},
    };
    for (const Case& c : cases) {
        Utf16Joiner joiner;
        std::u32string characters;
        for (const char16_t unit : c.units) {
            if (const std::optional<char32_t> ch = joiner.take(unit)) characters += *ch;
        }
        EXPECT_EQ(characters, c.characters) << c.what;
    }
}

}  // namespace
}  // namespace quelfar::host
