#include "host/streams_host.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "host/posix_streams.hpp"

namespace quelfar::host {
namespace {
constexpr int key_look_ms = 10;
}

StreamsHost::StreamsHost() {
    // A closed pipe on standard output must not end the program before its orderly end. Setting
    // SIG_IGN for SIGPIPE cannot fail.
    (void)std::signal(SIGPIPE, SIG_IGN);
}

bool StreamsHost::stdin_is_console() { return is_terminal(STDIN_FILENO); }
bool StreamsHost::stdout_is_console() { return is_terminal(STDOUT_FILENO); }
std::optional<std::uint8_t> StreamsHost::read_stdin_byte() { return read_stdin_byte_blocking(); }
void StreamsHost::write_stdout_byte(std::uint8_t byte) { write_stdout_byte_now(byte); }

void StreamsHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait /*wait*/) {
    while (wait_readable(STDIN_FILENO, buffer.empty() ? key_look_ms : 0)) {
        const std::optional<std::uint8_t> byte = read_stdin_byte_blocking();
        if (!byte) {
            // The console has gone: nobody is left to answer, so the waiting key is taken as given.
            buffer.push(platform::PcKey::from_character('\r'));
            return;
        }
        buffer.push(platform::PcKey::from_character(*byte));
    }
}

void StreamsHost::exit_program(int status) { std::exit(status); }

}  // namespace quelfar::host
