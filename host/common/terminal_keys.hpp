// The terminal key decoder: bytes that a terminal sends in, PC key events out.
//
// A pure object: push() bytes as they arrive, pull() keys until it says none or incomplete.
// "Incomplete" means the bytes so far may be the start of a longer sequence (a lone ESC, say);
// the caller waits for more bytes for at most a short time and then calls settle(), which
// decides the pending bytes as they stand (a lone ESC becomes the Esc key).
//
// Keys come out as the PC keyboard reports them. A key that the PC reports with a scan code
// outside its extended key table (Ctrl-Up, Alt-Enter, ...) comes out with that scan code, and
// poll_key gives nothing for it. Sequences that name no key (mouse and focus reports, replies to
// queries, OSC and DCS strings, paste markers) give nothing. Inside a terminal string pull()
// says incomplete until the string ends; settle() ends it, so a broken string cannot swallow
// the keys typed after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "host/common/terminal_charset.hpp"
#include "platform/keys.hpp"

namespace quelfar::host {

// What the decoder is skipping without holding it; defined with the decoder.
enum class KeyDecoderSkip : std::uint8_t;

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
    // The character set of the terminal's keys: UTF-8 (the default), or a set of one byte per
    // character, whose bytes 128-255 each give the code page 437 code of their character ("?"
    // where code page 437 lacks it).
    void set_charset(TerminalCharset charset) { charset_ = charset; }

private:
    void consume(std::size_t count);

    std::string pending_;                             // bytes pushed and not yet decided, from pending_pos_ on
    std::size_t pending_pos_{};                       // index in pending_ of the first undecided byte
    KeyDecoderSkip skip_{};                           // what the next bytes belong to; zero: nothing skipped
    std::deque<platform::PcKey> settled_keys_;        // keys decided by settle(), not yet pulled
    TerminalCharset charset_{TerminalCharset::utf8};  // how bytes 128-255 are read
};

}  // namespace quelfar::host
