// UTF-8, strictly: the one decoder and encoder of every back-end (the terminal's keys, the
// window's text input, the page's key names, the terminal's cells and the page's text); and the
// joining of UTF-16's surrogate pairs, in which the Windows back-ends are given typed characters.
//
// Well-formed UTF-8 is the shortest form of a Unicode scalar value: U+0000-U+D7FF and
// U+E000-U+10FFFF in one to four bytes. Overlong forms, surrogates (U+D800-U+DFFF), values above
// U+10FFFF and stray continuation bytes are malformed. A malformed sequence is passed over by its
// longest well-formed start, at least one byte (the "maximal subpart"), so that the byte that
// breaks a sequence begins the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelfar::host {

// What the front of a byte string holds.
struct Utf8Front {
    enum class Kind : std::uint8_t {
        character,   // a well-formed character: `character`, `length` bytes
        malformed,   // `length` bytes (at least 1) that begin no character: pass over them
        incomplete,  // all the bytes (`length`) are a well-formed start: more may complete it
        empty,       // no bytes at all
    };
    Kind kind{Kind::empty};
    char32_t character{0};  // the character, when `kind` is character
    std::size_t length{0};  // the bytes it covers, from the front
    friend constexpr bool operator==(const Utf8Front&, const Utf8Front&) = default;
};

// Decodes the first character of `bytes`.
Utf8Front decode_utf8_front(std::string_view bytes);

// Whether `bytes` are exactly one well-formed character.
bool is_one_utf8_character(std::string_view bytes);

// The largest Unicode scalar value, and the character that stands in for a value that is none.
inline constexpr char32_t max_code_point = U'\U0010FFFF';
inline constexpr char32_t replacement_character = U'\uFFFD';

// Writes the UTF-8 form of `ch` at `out`, which has room for 4 bytes, and gives its length; a
// value that is no scalar value (a surrogate, or above U+10FFFF) is written as U+FFFD.
std::size_t encode_utf8(char32_t ch, char* out);

// Appends the UTF-8 form of `ch` to `out`, as encode_utf8 writes it.
void append_utf8(std::string& out, char32_t ch);

// Characters from UTF-16 code units given one at a time, as Windows gives what is typed (a
// window's WM_CHAR, a console's key events): a character above U+FFFF comes as two units, a high
// surrogate (U+D800-U+DBFF) and then a low one (U+DC00-U+DFFF).
class Utf16Joiner {
public:
    // The character that `unit` completes: the unit itself, or, for a low surrogate that follows
    // a high one, the pair's character. Nothing for a high surrogate, which is kept for the next
    // unit, and for a low surrogate that follows none, which is dropped. A high surrogate that
    // another unit follows is dropped.
    std::optional<char32_t> take(char16_t unit);

private:
    char16_t high_surrogate_{0};  // the first half of a pair, or 0
};

}  // namespace quelfar::host
