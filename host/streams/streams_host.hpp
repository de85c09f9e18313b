// The host of a machine without a display that can show mode 12: only the standard streams.
// Selecting mode 12 fails, and the error report goes to standard output.
//
// When standard input is a terminal (a console without a display that can show the screen:
// TERM=dumb, say), break checking off holds here too: from start-up on that terminal has no
// signal keys (Ctrl-C and Ctrl-Z are keys), no echo and no line editing, so the report's key
// prompt takes one key as it is typed, no further than that key. The process's signal
// owner (host/posix/signals.hpp) puts its modes back on every way out, signals included.
#pragma once

#include "host/posix/console_key.hpp"
#include "host/posix/streams.hpp"
#include "host/posix/terminal_reader.hpp"

namespace quelfar::host {

class StreamsHost final : public StandardStreamsHost {
public:
    StreamsHost() = default;

    // A terminal on standard input gets its raw modes, and the signal owner takes the ending
    // signals.
    void take_console() override;
    void give_console_back() override;
    // The console's one key (console_key.hpp); a look that may sleep sleeps until a key, a signal
    // or the end of the console.
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;

private:
    TerminalKeyReader reader_{};  // the console's keys, no further than a look takes
    ConsoleKey console_{};        // one key a look; Enter once the console has gone
};

}  // namespace quelfar::host
