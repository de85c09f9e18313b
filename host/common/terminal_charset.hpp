// The character set of a terminal whose locale is not UTF-8: what the renderer may write to it,
// and what its typed bytes mean.
//
//   charset_of_codeset   the set of a locale, from nl_langinfo(CODESET) after setlocale(LC_CTYPE, "")
//   encode_character     a Unicode character as the terminal can show it: a byte of the
//                        locale's own set, a character of the DEC Special Graphics set (lines,
//                        as curses draws them), or an ASCII stand-in
//   cp437_of_typed_byte  a byte typed in the locale's set as its code page 437 code
//
// ISO 8859-1 and ISO 8859-15 are known by their bytes; every other set (ASCII, KOI8, ...) is
// taken as ASCII, whose bytes every such set shares. Pure functions of plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelfar::host {

enum class TerminalCharset : std::uint8_t {
    utf8,    // UTF-8: every character as itself
    ascii,   // ASCII and any set not known here
    latin1,  // ISO 8859-1
    latin9,  // ISO 8859-15: ISO 8859-1 with the euro sign and seven other letters
};

// The set that a locale's CODESET names ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968", ...), matched
// without regard to case, dashes and underscores.
TerminalCharset charset_of_codeset(std::string_view codeset);

// The set that a locale's name states by itself: the codeset after its dot ("en_US.UTF-8",
// "de_DE.ISO-8859-15@euro"), or ASCII for "C" and "POSIX". Nothing when the name does not say
// ("de_DE", "" ): only the locale's own data can tell then.
std::optional<TerminalCharset> charset_of_locale_name(std::string_view name);

// How the terminal shows one character.
struct EncodedCharacter {
    enum class Set : std::uint8_t {
        text,   // `byte` in the terminal's own set (G0 ASCII, G1 or the upper half for the rest)
        lines,  // `byte` in the DEC Special Graphics set, designated as G0 (ESC ( 0)
        blank,  // no character: a blank in the character's colour (a full block)
    };
    Set set{Set::text};
    char byte{' '};
    friend constexpr bool operator==(const EncodedCharacter&, const EncodedCharacter&) = default;
};

// `ch` for a terminal whose set is `charset` (not utf8): itself where the set has it (as a
// printable character), else the DEC line-drawing character of its shape, else an ASCII
// character like it, else '?'.
EncodedCharacter encode_character(TerminalCharset charset, char32_t ch);

// The code page 437 code of byte `byte` (128-255) typed on a terminal whose set is `charset`
// (not utf8): the code of the character that the byte is in that set, or '?' (63) where code
// page 437 lacks it or the set has no character there.
std::uint8_t cp437_of_typed_byte(TerminalCharset charset, std::uint8_t byte);

}  // namespace quelfar::host
