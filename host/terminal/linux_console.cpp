#include "host/terminal/linux_console.hpp"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quelfar::host {
namespace {

// The VTs' character devices: major 4, minors 1 to 63.
constexpr unsigned vt_major = 4;
constexpr unsigned first_vt_minor = 1;
constexpr unsigned last_vt_minor = 63;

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

bool is_linux_vt(mode_t mode, dev_t rdev) {
    if (!S_ISCHR(mode) || major(rdev) != vt_major) return false;
    const unsigned minor_number = minor(rdev);
    return minor_number >= first_vt_minor && minor_number <= last_vt_minor;
}

LinuxConsole linux_console_of(int keyboard_mode, std::optional<bool> shows_utf8, TerminalCharset locale) {
    TerminalCharset typed = locale;
    if (keyboard_mode == K_UNICODE) typed = TerminalCharset::utf8;
    if (keyboard_mode == K_XLATE) typed = locale == TerminalCharset::utf8 ? TerminalCharset::latin1 : locale;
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
    struct stat status {};
    if (::fstat(tty_fd, &status) != 0) return std::nullopt;
    // A descriptor opened through /dev/tty is that file's (5, 0): the kernel names the terminal
    // behind it (TIOCGDEV).
    dev_t device = status.st_rdev;
    if (unsigned int behind = 0; ::ioctl(tty_fd, TIOCGDEV, &behind) == 0) device = static_cast<dev_t>(behind);
    if (!is_linux_vt(status.st_mode, device)) return std::nullopt;
    int keyboard_mode = -1;  // none known where the console does not say
    if (::ioctl(tty_fd, KDGKBMODE, &keyboard_mode) != 0) keyboard_mode = -1;
    return linux_console_of(keyboard_mode, vt_shows_utf8(minor(device)), locale);
}

}  // namespace quelfar::host
