/*
 * Keeps descriptors 0 to 2 occupied and moves others above them, so that a later open does not
 * land on a standard stream; the same streams are read and written here a byte at a time.
 */
#include "host/posix/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quelfar::host {

void reserve_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: `fd` itself, since the ones below it are open.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<std::uint8_t> read_stdin_byte_blocking() {
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        // End of input (n is 0) and every error but EINTR, EAGAIN on a non-blocking stdin
        // included, look alike to the caller.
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

int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    // Takes the lowest free descriptor from 3 up: 1 becomes 5 when 3 and 4 are in use. On failure
    // the result is -1, and `fd` is closed all the same.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

bool StandardStreamsHost::stdin_is_console() { return is_terminal(STDIN_FILENO); }
bool StandardStreamsHost::stdout_is_console() { return is_terminal(STDOUT_FILENO); }
std::optional<std::uint8_t> StandardStreamsHost::read_stdin_byte() { return read_stdin_byte_blocking(); }
void StandardStreamsHost::write_stdout_byte(std::uint8_t byte) { write_stdout_byte_now(byte); }

}  // namespace quelfar::host
