// Sets the keyboard mode of the VT on standard input, as kbd_mode does: `unicode` (K_UNICODE,
// keys typed as UTF-8) or `xlate` (K_XLATE, keys typed as the keymap's 8-bit bytes). The tests'
// console VM has it as /bin/quelfar-console-kbmode.
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "unicode") != 0 && std::strcmp(argv[1], "xlate") != 0)) {
        (void)std::fprintf(stderr, "usage: quelfar-console-kbmode unicode|xlate < /dev/ttyN\n");
        return 2;
    }
    const unsigned long mode = std::strcmp(argv[1], "unicode") == 0 ? K_UNICODE : K_XLATE;
    if (::ioctl(STDIN_FILENO, KDSKBMODE, mode) != 0) {
        std::perror("quelfar-console-kbmode: KDSKBMODE");
        return 1;
    }
    return 0;
}
