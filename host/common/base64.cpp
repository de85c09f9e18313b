/*
 * Packs the input three bytes at a time into a 24-bit group, whose 6-bit slices, highest first,
 * index the alphabet; a shorter tail is padded with '='.
 */
#include "host/common/base64.hpp"

#include <cstdint>
#include <string_view>

namespace quelfar::host {
namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A 6-bit index reaches 63, so 64 entries keep every lookup in range.
static_assert(base64_alphabet.size() == 64);

}  // namespace

char* base64_into(char* out, const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group =
            static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        *out++ = base64_alphabet[group >> 18];
        *out++ = base64_alphabet[(group >> 12) & 63U];
        *out++ = base64_alphabet[(group >> 6) & 63U];
        *out++ = base64_alphabet[group & 63U];
    }
    // Missing bytes count as zero bits: the single byte 77 makes the group 0x4D0000, indices 19
    // and 16, hence "TQ==".
    if (const std::size_t left = size - i; left > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        *out++ = base64_alphabet[group >> 18];
        *out++ = base64_alphabet[(group >> 12) & 63U];
        *out++ = left > 1 ? base64_alphabet[(group >> 6) & 63U] : '=';
        *out++ = '=';
    }
    // No terminating zero is written; for size 0 this is `out` unchanged.
    return out;
}

}  // namespace quelfar::host
