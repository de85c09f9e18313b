// Base64 for the tests that read back what the program encodes (the kitty images): the
// product's encoder as a string, and a decoder of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/base64.hpp"

namespace quelfar::testing {

// `bytes` in base64, by the program's own encoder (host/common/base64.hpp).
inline std::string to_base64(std::string_view bytes) {
    std::string out(host::base64_size(bytes.size()), '\0');
    host::base64_into(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

// The bytes that the standard base64 `text` encodes (padding ends it); nothing for a character
// outside the alphabet.
inline std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    return out;
}

}  // namespace quelfar::testing
