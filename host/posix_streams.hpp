// The real standard streams of the process, as every real host uses them.
#pragma once

#include <cstdint>
#include <optional>

namespace quelfar::host {

// Whether file descriptor `fd` is a terminal.
bool is_terminal(int fd);
// One byte of standard input; nothing at its end or on an error other than an interruption.
std::optional<std::uint8_t> read_stdin_byte_blocking();
// Writes one byte to standard output at once; a failed write is dropped.
void write_stdout_byte_now(std::uint8_t byte);
// Waits up to `timeout_ms` for `fd` to have input; true when it has.
bool wait_readable(int fd, int timeout_ms);

}  // namespace quelfar::host
