// The process's standard streams on Windows: a console, a file or a pipe, or nothing at all (a
// program started from Explorer or the Start menu has no standard handles).
#pragma once

#include <cstdint>
#include <optional>

#include "host/common/standard_streams_host.hpp"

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

}  // namespace quelfar::host::windows
