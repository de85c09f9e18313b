#include "host/windows/windows_streams_host.hpp"

#include <cstdlib>

#include "host/windows/windows_streams.hpp"

namespace quelfar::host::windows {

bool WindowsStreamsHost::stdin_is_console() { return stdin_is_console_handle(); }
bool WindowsStreamsHost::stdout_is_console() { return stdout_is_console_handle(); }
std::optional<std::uint8_t> WindowsStreamsHost::read_stdin_byte() { return read_stdin_byte_blocking(); }
void WindowsStreamsHost::write_stdout_byte(std::uint8_t byte) { write_stdout_byte_now(byte); }

void WindowsStreamsHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    // Every look here reads a byte, waiting for it: there is nothing to empty without waiting,
    // and no console gives '\r' at every look, which would keep the emptying going for ever.
    if (!buffer.empty() || wait == platform::Host::KeyWait::emptying) return;
    const std::optional<std::uint8_t> byte = stdin_is_console_handle() ? read_stdin_byte_blocking() : std::nullopt;
    buffer.push(platform::PcKey::from_character(byte.value_or('\r')));
}

void WindowsStreamsHost::exit_program(int status) { std::exit(status); }

}  // namespace quelfar::host::windows
