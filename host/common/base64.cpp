#include "host/common/base64.hpp"

#include <cstdint>

namespace quelfar::host {
namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(base64_alphabet.size() == 64);

}  // namespace

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (left > 1) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(base64_alphabet[(group >> 18) & 63U]);
        out.push_back(base64_alphabet[(group >> 12) & 63U]);
        out.push_back(left > 1 ? base64_alphabet[(group >> 6) & 63U] : '=');
        out.push_back(left > 2 ? base64_alphabet[group & 63U] : '=');
    }
    return out;
}

}  // namespace quelfar::host
