// Base64 (RFC 4648, with padding): bytes as text of 64 characters, three bytes to four
// characters, for a payload that must pass where only printable text may (the kitty graphics
// protocol's image data).
#pragma once

#include <cstddef>

namespace quelfar::host {

// The length of `size` bytes in base64.
constexpr std::size_t base64_size(std::size_t size) { return (size + 2) / 3 * 4; }

// `bytes` in base64 written at `out`, which must have room for base64_size(size) characters;
// returns the end of what was written.
char* base64_into(char* out, const unsigned char* bytes, std::size_t size);

}  // namespace quelfar::host
