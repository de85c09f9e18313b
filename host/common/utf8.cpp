#include "host/common/utf8.hpp"

#include <array>

namespace quelfar::host {
namespace {

// What a lead byte begins: the sequence's length and the range its second byte must lie in,
// which is where overlong forms, surrogates and values above U+10FFFF are refused (Unicode's
// table of well-formed byte sequences). A length of 0: the byte begins nothing.
struct LeadByte {
    std::uint8_t length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

constexpr LeadByte lead_of(unsigned char lead) {
    // clang-format off
    //                              length  second byte
    if (lead < 0x80)   return LeadByte{1,   0x00, 0x00};
    if (lead < 0xC2)   return LeadByte{0,   0x00, 0x00};  // continuation bytes; C0 C1 only overlong
    if (lead < 0xE0)   return LeadByte{2,   0x80, 0xBF};
    if (lead == 0xE0)  return LeadByte{3,   0xA0, 0xBF};  // no overlong form
    if (lead == 0xED)  return LeadByte{3,   0x80, 0x9F};  // no surrogate
    if (lead < 0xF0)   return LeadByte{3,   0x80, 0xBF};
    if (lead == 0xF0)  return LeadByte{4,   0x90, 0xBF};  // no overlong form
    if (lead < 0xF4)   return LeadByte{4,   0x80, 0xBF};
    if (lead == 0xF4)  return LeadByte{4,   0x80, 0x8F};  // nothing above U+10FFFF
    return LeadByte{0, 0x00, 0x00};                       // F5-FF
    // clang-format on
}

// The bits that a lead byte of a sequence of `length` bytes carries.
constexpr std::array<unsigned, 5> lead_bits{{0x00, 0x7F, 0x1F, 0x0F, 0x07}};

}  // namespace

Utf8Front decode_utf8_front(std::string_view bytes) {
    if (bytes.empty()) return Utf8Front{};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const LeadByte form = lead_of(lead);
    if (form.length == 0) return Utf8Front{Utf8Front::Kind::malformed, 0, 1};
    char32_t ch = lead & lead_bits[form.length];
    for (std::size_t i = 1; i < form.length; ++i) {
        if (i == bytes.size()) return Utf8Front{Utf8Front::Kind::incomplete, 0, i};
        const auto next = static_cast<unsigned char>(bytes[i]);
        const unsigned low = i == 1 ? form.second_low : 0x80U;
        const unsigned high = i == 1 ? form.second_high : 0xBFU;
        if (next < low || next > high) return Utf8Front{Utf8Front::Kind::malformed, 0, i};
        ch = (ch << 6) | (next & 0x3FU);
    }
    return Utf8Front{Utf8Front::Kind::character, ch, form.length};
}

bool is_one_utf8_character(std::string_view bytes) {
    const Utf8Front front = decode_utf8_front(bytes);
    return front.kind == Utf8Front::Kind::character && front.length == bytes.size();
}

std::size_t encode_utf8(char32_t ch, char* out) {
    auto c = static_cast<std::uint32_t>(ch);
    if (c > max_code_point || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t ch) {
    char bytes[4];
    out.append(bytes, encode_utf8(ch, bytes));
}

std::optional<char32_t> Utf16Joiner::take(char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        return std::nullopt;
    }
    const char16_t high = high_surrogate_;
    high_surrogate_ = 0;
    if (unit < 0xDC00 || unit > 0xDFFF) return unit;
    if (high == 0) return std::nullopt;
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(unit) - 0xDC00);
}

}  // namespace quelfar::host
