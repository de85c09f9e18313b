#include "host/posix/linux_vt.hpp"

#include <langinfo.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quelfar::host {
namespace {

// The VTs' character devices: major 4, minors 1 to 63.
constexpr unsigned vt_major = 4;
constexpr unsigned first_vt_minor = 1;
constexpr unsigned last_vt_minor = 63;

// The name of the locale that the environment sets for LC_CTYPE, as setlocale(LC_CTYPE, "")
// finds it: LC_ALL, else LC_CTYPE, else LANG; empty when none is set.
std::string_view environment_locale_name() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

}  // namespace

bool is_linux_vt(mode_t mode, dev_t rdev) {
    if (!S_ISCHR(mode) || major(rdev) != vt_major) return false;
    const unsigned minor_number = minor(rdev);
    return minor_number >= first_vt_minor && minor_number <= last_vt_minor;
}

std::optional<unsigned> vt_of_terminal(int tty_fd) {
    struct stat status {};
    if (::fstat(tty_fd, &status) != 0) return std::nullopt;
    dev_t device = status.st_rdev;
    if (unsigned int behind = 0; ::ioctl(tty_fd, TIOCGDEV, &behind) == 0) device = static_cast<dev_t>(behind);
    if (!is_linux_vt(status.st_mode, device)) return std::nullopt;
    return minor(device);
}

TerminalCharset vt_typed_charset(int keyboard_mode, TerminalCharset locale) {
    if (keyboard_mode == K_UNICODE) return TerminalCharset::utf8;
    if (keyboard_mode == K_XLATE) return locale == TerminalCharset::utf8 ? TerminalCharset::latin1 : locale;
    return locale;
}

int vt_keyboard_mode(int tty_fd) {
    int keyboard_mode = -1;
    if (::ioctl(tty_fd, KDGKBMODE, &keyboard_mode) != 0) return -1;
    return keyboard_mode;
}

TerminalCharset locale_charset() {
    if (const std::optional<TerminalCharset> named = charset_of_locale_name(environment_locale_name())) return *named;
    const char* in_force = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = in_force != nullptr ? in_force : "C";
    if (std::setlocale(LC_CTYPE, "") == nullptr) return TerminalCharset::ascii;  // an unknown locale: C
    const TerminalCharset charset = charset_of_codeset(nl_langinfo(CODESET));
    // Cannot fail: the locale was in force a moment ago.
    (void)std::setlocale(LC_CTYPE, saved.c_str());
    return charset;
}

}  // namespace quelfar::host
