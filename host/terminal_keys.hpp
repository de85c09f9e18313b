// The terminal key decoder: bytes that a terminal sends in, PC key events out.
//
// A pure object: push() bytes as they arrive, pull() keys until it says none or incomplete.
// "Incomplete" means the bytes so far may be the start of a longer sequence (a lone ESC, say);
// the caller waits for more bytes for at most a short time and then calls settle(), which
// decides the pending bytes as they stand (a lone ESC becomes the Esc key).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/keys.hpp"

namespace quelfar::host {

class TerminalKeyDecoder {
public:
    enum class Pull { key, none, incomplete };

    // Appends bytes read from the terminal.
    void push(std::string_view bytes);
    // The next key, if the pending bytes make one. Bytes that name no key are consumed and give
    // none; `none` is returned only when no bytes are pending.
    Pull pull(platform::PcKey& key);
    // Decides the pending bytes without waiting for more (after the timeout at the edge).
    void settle();
};

}  // namespace quelfar::host
