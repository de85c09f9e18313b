#include "host/common/terminal_charset.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/cp437.hpp"

namespace quelfar::host {
namespace {

// The characters of ISO 8859-15 that differ from ISO 8859-1, at their bytes.
struct Latin9Difference {
    std::uint8_t byte;
    char32_t character;
};
// clang-format off
//                                               byte  character
constexpr std::array<Latin9Difference, 8> latin9_differences{{
    {0xA4, U'\u20AC'},  // €
    {0xA6, U'\u0160'},  // Š
    {0xA8, U'\u0161'},  // š
    {0xB4, U'\u017D'},  // Ž
    {0xB8, U'\u017E'},  // ž
    {0xBC, U'\u0152'},  // Œ
    {0xBD, U'\u0153'},  // œ
    {0xBE, U'\u0178'},  // Ÿ
}};
// clang-format on
static_assert(latin9_differences.size() == 8);

// Characters that the DEC Special Graphics set draws, with the byte that selects each there
// (after ESC ( 0), as curses's line drawing uses them. Shapes that the set lacks take the
// nearest it has: double lines their single forms, shades and half blocks the checkerboard,
// the integral's halves the corners that hook them as the sign's top and foot (a vertical
// line would read as the bar beside them).
struct LineCharacter {
    char32_t character;
    char byte;
};
// clang-format off
//                                                character   byte
constexpr std::array<LineCharacter, 49> dec_line_characters{{
    {U'\u2500', 'q'}, {U'\u2550', 'q'},  // ─ ═
    {U'\u2502', 'x'}, {U'\u2551', 'x'},  // │ ║
    {U'\u250C', 'l'}, {U'\u2554', 'l'}, {U'\u2552', 'l'}, {U'\u2553', 'l'},  // ┌ ╔ ╒ ╓
    {U'\u2510', 'k'}, {U'\u2557', 'k'}, {U'\u2555', 'k'}, {U'\u2556', 'k'},  // ┐ ╗ ╕ ╖
    {U'\u2514', 'm'}, {U'\u255A', 'm'}, {U'\u2558', 'm'}, {U'\u2559', 'm'},  // └ ╚ ╘ ╙
    {U'\u2518', 'j'}, {U'\u255D', 'j'}, {U'\u255B', 'j'}, {U'\u255C', 'j'},  // ┘ ╝ ╛ ╜
    {U'\u251C', 't'}, {U'\u2560', 't'}, {U'\u255E', 't'}, {U'\u255F', 't'},  // ├ ╠ ╞ ╟
    {U'\u2524', 'u'}, {U'\u2563', 'u'}, {U'\u2561', 'u'}, {U'\u2562', 'u'},  // ┤ ╣ ╡ ╢
    {U'\u252C', 'w'}, {U'\u2566', 'w'}, {U'\u2564', 'w'}, {U'\u2565', 'w'},  // ┬ ╦ ╤ ╥
    {U'\u2534', 'v'}, {U'\u2569', 'v'}, {U'\u2567', 'v'}, {U'\u2568', 'v'},  // ┴ ╩ ╧ ╨
    {U'\u253C', 'n'}, {U'\u256C', 'n'},                                      // ┼ ╬
    {U'\u2591', 'a'}, {U'\u2592', 'a'}, {U'\u2593', 'a'},                    // ░ ▒ ▓
    {U'\u2580', 'a'}, {U'\u2584', 'a'}, {U'\u258C', 'a'}, {U'\u2590', 'a'},  // ▀ ▄ ▌ ▐
    {U'\u2320', 'l'}, {U'\u2321', 'j'},                                      // ⌠ ⌡
    {U'\u00B0', 'f'}, {U'\u00B1', 'g'},                                      // ° ±
}};
// The same set's characters that a Latin-1 terminal has of its own; used on an ASCII one.
constexpr std::array<LineCharacter, 8> dec_symbol_characters{{
    {U'\u00B7', '~'}, {U'\u2219', '~'}, {U'\u2022', '~'},  // · ∙ •
    {U'\u2264', 'y'}, {U'\u2265', 'z'},                    // ≤ ≥
    {U'\u03C0', '{'}, {U'\u2260', '|'}, {U'\u00A3', '}'},  // π ≠ £
}};
// clang-format on
static_assert(dec_line_characters.size() == 49 && dec_symbol_characters.size() == 8);

// ASCII characters like the characters of code page 437 that neither set above has.
struct AsciiStandIn {
    char32_t character;
    char byte;
};
// clang-format off
//                                             character   byte
constexpr std::array<AsciiStandIn, 20> ascii_stand_ins{{
    {U'\u2261', '='}, {U'\u2248', '~'}, {U'\u00F7', '/'}, {U'\u221A', 'v'},  // ≡ ≈ ÷ √
    {U'\u2190', '<'}, {U'\u2192', '>'}, {U'\u2191', '^'}, {U'\u2193', 'v'},  // ← → ↑ ↓
    {U'\u25A0', '#'}, {U'\u00B2', '2'}, {U'\u207F', 'n'}, {U'\u221E', '8'},  // ■ ² ⁿ ∞
    {U'\u00A0', ' '}, {U'\u00AB', '<'}, {U'\u00BB', '>'}, {U'\u00A1', '!'},  // nbsp « » ¡
    {U'\u00BF', '?'}, {U'\u00DF', 'B'}, {U'\u00B5', 'u'}, {U'\u03A3', 'E'},  // ¿ ß µ Σ
}};
// clang-format on
static_assert(ascii_stand_ins.size() == 20);

// The ASCII letter under an accented Latin letter of code page 437 (é -> e), or 0.
char base_letter(char32_t ch) {
    // U+00C0-U+00FF, in order; '-' where the character is no accented letter.
    constexpr std::string_view letters_c0 = "AAAAAAACEEEEIIII-NOOOOO-OUUUUY--aaaaaaaceeeeiiii-nooooo-ouuuuy-y";
    static_assert(letters_c0.size() == 64);
    if (ch < U'\u00C0' || ch > U'\u00FF') return 0;
    const char letter = letters_c0[static_cast<std::size_t>(ch - U'\u00C0')];
    return letter == '-' ? 0 : letter;
}

// The character that `byte` (128-255) is in `charset`, or 0 where it has none printable.
char32_t character_of_byte(TerminalCharset charset, std::uint8_t byte) {
    if (charset == TerminalCharset::ascii || byte < 0xA0) return 0;
    if (charset == TerminalCharset::latin9) {
        for (const Latin9Difference& d : latin9_differences) {
            if (d.byte == byte) return d.character;
        }
    }
    return static_cast<char32_t>(byte);
}

// The byte of `ch` (U+00A0 and above) in `charset`, or 0 where the set lacks it.
std::uint8_t byte_of_character(TerminalCharset charset, char32_t ch) {
    if (charset == TerminalCharset::ascii) return 0;
    if (charset == TerminalCharset::latin9) {
        for (const Latin9Difference& d : latin9_differences) {
            if (d.character == ch) return d.byte;
        }
        // The bytes that ISO 8859-15 gave to its new letters no longer hold their Latin-1 signs.
        const bool replaced = std::any_of(latin9_differences.begin(), latin9_differences.end(),
                                          [&](const Latin9Difference& d) { return d.byte == ch; });
        if (replaced) return 0;
    }
    return ch >= U'\u00A0' && ch <= U'\u00FF' ? static_cast<std::uint8_t>(ch) : 0;
}

}  // namespace

TerminalCharset charset_of_codeset(std::string_view codeset) {
    std::string name;
    for (const char c : codeset) {
        if (c == '-' || c == '_') continue;
        name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (name == "utf8") return TerminalCharset::utf8;
    if (name == "iso88591" || name == "latin1") return TerminalCharset::latin1;
    if (name == "iso885915" || name == "latin9") return TerminalCharset::latin9;
    return TerminalCharset::ascii;
}

std::optional<TerminalCharset> charset_of_locale_name(std::string_view name) {
    if (name == "C" || name == "POSIX") return TerminalCharset::ascii;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view codeset = name.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    if (codeset.empty()) return std::nullopt;
    return charset_of_codeset(codeset);
}

EncodedCharacter encode_character(TerminalCharset charset, char32_t ch) {
    using Set = EncodedCharacter::Set;
    if (ch >= U' ' && ch < U'\u007F') return EncodedCharacter{Set::text, static_cast<char>(ch)};
    if (ch == U'\u2588') return EncodedCharacter{Set::blank, ' '};
    if (const std::uint8_t byte = byte_of_character(charset, ch); byte != 0)
        return EncodedCharacter{Set::text, static_cast<char>(byte)};
    for (const LineCharacter& line : dec_line_characters) {
        if (line.character == ch) return EncodedCharacter{Set::lines, line.byte};
    }
    for (const LineCharacter& symbol : dec_symbol_characters) {
        if (symbol.character == ch) return EncodedCharacter{Set::lines, symbol.byte};
    }
    for (const AsciiStandIn& stand_in : ascii_stand_ins) {
        if (stand_in.character == ch) return EncodedCharacter{Set::text, stand_in.byte};
    }
    if (const char letter = base_letter(ch); letter != 0) return EncodedCharacter{Set::text, letter};
    return EncodedCharacter{Set::text, '?'};
}

std::uint8_t cp437_of_typed_byte(TerminalCharset charset, std::uint8_t byte) {
    const char32_t ch = character_of_byte(charset, byte);
    if (ch == 0) return '?';
    return platform::unicode_to_cp437(ch).value_or(static_cast<std::uint8_t>('?'));
}

}  // namespace quelfar::host
