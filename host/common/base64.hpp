// Base64 (RFC 4648, with padding): bytes as text of 64 characters, three bytes to four
// characters, for a payload that must pass where only printable text may (the kitty graphics
// protocol's image data).
#pragma once

#include <string>
#include <string_view>

namespace quelfar::host {

// `bytes` in base64.
std::string base64(std::string_view bytes);

}  // namespace quelfar::host
