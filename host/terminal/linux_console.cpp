#include "host/terminal/linux_console.hpp"

#include <fcntl.h>
#include <linux/kd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/posix/linux_vt.hpp"

namespace quelfar::host {
namespace {

// Entering: the console's UTF-8 mode (ESC % G), the cursor hidden. The first frame draws every
// cell, and erases the rest of the console to black, as there is no alternate screen to clear.
constexpr std::string_view console_enter = "\x1b%G\x1b[?25l";
// Leaving: the colours reset, then the whole console erased in them, the cursor at the top left
// and shown, as the lesson's machine left its text screen; for a console found in its 8-bit
// mode, that mode again (ESC % @) after the rest, which is ASCII in either.
constexpr std::string_view console_leave_in_utf8 = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h";
constexpr std::string_view console_leave_in_8bit = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h\x1b%@";
constexpr std::string_view console_hide_cursor = "\x1b[?25l";

}  // namespace

LinuxConsole linux_console_of(int keyboard_mode, std::optional<bool> shows_utf8, TerminalCharset locale) {
    const TerminalCharset typed = vt_typed_charset(keyboard_mode, locale);
    const bool found_in_8bit = shows_utf8 ? !*shows_utf8 : keyboard_mode == K_XLATE;
    return LinuxConsole{
        {console_enter, found_in_8bit ? console_leave_in_8bit : console_leave_in_utf8, console_hide_cursor}, typed};
}

std::optional<bool> vt_shows_utf8(unsigned number) {
    const std::string path = "/dev/vcsu" + std::to_string(number);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    char32_t cell = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &cell, sizeof cell);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (n >= 0) return true;
    if (error == ENODATA) return false;
    return std::nullopt;
}

std::optional<LinuxConsole> find_linux_console(int tty_fd, TerminalCharset locale) {
    const std::optional<unsigned> vt = vt_of_terminal(tty_fd);
    if (!vt) return std::nullopt;
    return linux_console_of(vt_keyboard_mode(tty_fd), vt_shows_utf8(*vt), locale);
}

}  // namespace quelfar::host
