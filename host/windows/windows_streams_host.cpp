#include "host/windows/windows_streams_host.hpp"

#include "host/windows/windows_streams.hpp"

namespace quelfar::host::windows {

void WindowsStreamsHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    // Every look here reads a byte, waiting for it: there is nothing to empty without waiting,
    // and no console gives '\r' at every look, which would keep the emptying going for ever.
    if (!buffer.empty() || wait == platform::Host::KeyWait::emptying) return;
    const std::optional<std::uint8_t> byte = stdin_is_console_handle() ? read_stdin_byte_blocking() : std::nullopt;
    buffer.push(platform::PcKey::from_character(byte.value_or('\r')));
}

}  // namespace quelfar::host::windows
