// The real standard streams of the process, as every real host uses them.
#pragma once

#include <cstdint>
#include <optional>

#include "host/common/standard_streams_host.hpp"

namespace quelfar::host {

// Opens /dev/null on each of standard input, output and error that is not open, so that no
// descriptor opened later (the terminal device, a display connection) becomes one of them. A
// stream that was not open behaves as before: it is not the console, reading it gives its end
// and what is written to it goes nowhere. Called at start, before any host opens anything.
void reserve_standard_streams();
// Whether file descriptor `fd` is a terminal.
bool is_terminal(int fd);
// One byte of standard input; nothing at its end or on an error other than an interruption.
std::optional<std::uint8_t> read_stdin_byte_blocking();
// Writes one byte to standard output at once; a failed write is dropped.
void write_stdout_byte_now(std::uint8_t byte);
// `fd` moved above the standard streams (closed on exec), or -1. A descriptor of a host's must
// never take the number of a standard stream (reserve_standard_streams has put /dev/null on
// those that were closed): in standard output's place, the terminal device would make it seem
// the console; in standard input's, a pipe would seem an input that never ends.
int above_standard_streams(int fd);

}  // namespace quelfar::host
