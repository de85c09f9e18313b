#include "host/terminal/linux_console.hpp"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

LinuxConsole linux_console_of(int keyboard_mode, TerminalCharset locale) {
    switch (keyboard_mode) {
        case K_UNICODE:
            return LinuxConsole{{console_enter, console_leave_in_utf8, console_hide_cursor}, TerminalCharset::utf8};
        case K_XLATE: {
            const TerminalCharset typed = locale == TerminalCharset::utf8 ? TerminalCharset::latin1 : locale;
            return LinuxConsole{{console_enter, console_leave_in_8bit, console_hide_cursor}, typed};
        }
        default: return LinuxConsole{{console_enter, console_leave_in_utf8, console_hide_cursor}, locale};
    }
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
    return linux_console_of(keyboard_mode, locale);
}

}  // namespace quelfar::host
