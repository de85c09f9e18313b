// The console's one key, for every back-end that reads keys from a console (the terminal, the
// streams on a terminal, the window's error report when no window is open): a look takes at most
// one key, and only into an empty buffer, so that the key the wait takes and nothing after it
// leaves the console; once the console has gone (hung up, at its end, failing), nobody is left to
// answer, so every look gives Enter: a waiting key is taken as given.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>

#include "host/posix/streams.hpp"
#include "host/posix/terminal_reader.hpp"
#include "platform/host_interface.hpp"
#include "platform/keyboard.hpp"
#include "platform/keys.hpp"

namespace quelfar::host {

// What one look at the console found.
enum class ConsoleLook {
    key,      // one key
    nothing,  // no key yet
    woken,    // a signal wants the main path
    gone,     // the console has gone: no key will come
};

class ConsoleKey {
public:
    using KeyWait = platform::Host::KeyWait;

    // Moves at most one key into an empty `buffer`. `look(key)` looks at the console once, as
    // `wait` allows, and says what it found (filling `key` for ConsoleLook::key). While the
    // keyboard is being emptied, a console that has gone gives nothing, so the emptying ends.
    // Returns true when a signal woke the look: the caller acts on it.
    template <typename Look>
    bool collect(platform::KeyBuffer& buffer, KeyWait wait, Look look) {
        const bool emptying = wait == KeyWait::emptying;
        if (gone_) {
            if (!emptying) buffer.push(platform::PcKey::from_character('\r'));
            return false;
        }
        if (!buffer.empty()) return false;
        platform::PcKey key{};
        switch (look(key)) {
            case ConsoleLook::key: buffer.push(key); break;
            case ConsoleLook::nothing: break;
            case ConsoleLook::woken: return true;
            case ConsoleLook::gone:
                gone_ = true;
                if (!emptying) buffer.push(platform::PcKey::from_character('\r'));
                break;
        }
        return false;
    }

    // The same, from standard input byte by byte, as a window host reads it while no window is
    // open (an error report before the window): `sleep(timeout_ms)` sleeps until standard input
    // can be read (true) or something else happened, `read()` takes its byte (none at its end).
    // Standard input that is no terminal has nobody to answer.
    template <typename Sleep, typename Read>
    void collect_bytes(platform::KeyBuffer& buffer, KeyWait wait, Sleep sleep, Read read) {
        (void)collect(buffer, wait, [&](platform::PcKey& key) {
            if (!is_terminal(STDIN_FILENO)) return ConsoleLook::gone;
            if (!sleep(wait == KeyWait::until_event ? -1 : 0)) return ConsoleLook::nothing;
            const std::optional<std::uint8_t> byte = read();
            if (!byte) return ConsoleLook::gone;
            key = platform::PcKey::from_character(*byte);
            return ConsoleLook::key;
        });
    }

    // The same, from the terminal `fd` in the run's modes through `reader`, woken by `wake_fd`; a
    // look that may sleep (KeyWait::until_event) sleeps until a key, a signal or the end of the
    // terminal. While emptying, a key sequence still incomplete is decided at once, to be
    // emptied too.
    bool collect(platform::KeyBuffer& buffer, TerminalKeyReader& reader, int fd, int wake_fd, KeyWait wait);

    // The console has gone, found otherwise than by a look (a failed read of replies, say).
    void mark_gone() { gone_ = true; }
    bool gone() const { return gone_; }

private:
    bool gone_{false};
};

}  // namespace quelfar::host
