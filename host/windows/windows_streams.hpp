// The process's standard streams on Windows: a console, a file or a pipe, or nothing at all (a
// program started from Explorer or the Start menu has no standard handles).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host_interface.hpp"

namespace quelfar::host::windows {

// Whether the process has a console: its own (the console twin typed in a shell) or one it has
// attached to.
bool has_console();
// Whether standard input, or standard output, is a console.
bool stdin_is_console_handle();
bool stdout_is_console_handle();
// One byte of standard input; nothing at its end, on an error, or when there is no standard input.
std::optional<std::uint8_t> read_stdin_byte_blocking();
// Writes one byte to standard output at once; a failed write, or a missing stream, drops it.
void write_stdout_byte_now(std::uint8_t byte);

// The standard streams of a Windows process as a host has them: the console is a console handle,
// reads wait for their byte, writes go out at once. The Windows back-ends derive from it and
// override what they do differently.
class StandardStreamsHost : public platform::Host {
public:
    bool stdin_is_console() override;
    bool stdout_is_console() override;
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override;
};

}  // namespace quelfar::host::windows
