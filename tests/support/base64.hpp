// Base64 decoding for the tests that read back what the program encodes (the kitty images).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quelfar::testing {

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
