/*
 * Moves single bytes through unbuffered system calls, repeating a read or write that a signal
 * interrupts, so input not yet asked for stays in the kernel.
 */
#include "host/posix_streams.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quelfar::host {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<std::uint8_t> read_stdin_byte_blocking() {
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

void write_stdout_byte_now(std::uint8_t byte) {
    for (;;) {
        const ssize_t n = ::write(STDOUT_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout_ms);
    // Hang-up and error count too, so the caller goes on to read and meets the end; an interrupted
    // poll (-1) gives false, like a timeout.
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace quelfar::host
