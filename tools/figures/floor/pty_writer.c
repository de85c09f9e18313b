/* The floor of the terminal figures: the least a program can do to put the same screen on the
 * same kind of terminal and wait for a key. It writes the bytes of the file it is given to
 * /dev/tty with one write(), waits for one key in raw mode, puts the terminal modes back and
 * ends with status 0. tools/figures/measure_terminal.py builds it into a temporary directory. */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

static char screen_bytes[1 << 16];

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const int file = open(argv[1], O_RDONLY);
    if (file < 0) return 2;
    ssize_t length = 0;
    for (;;) {
        const ssize_t n = read(file, screen_bytes + length, sizeof screen_bytes - (size_t)length);
        if (n <= 0) break;
        length += n;
    }
    close(file);

    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) return 2;
    struct termios found, raw;
    if (tcgetattr(tty, &found) != 0) return 2;
    raw = found;
    raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);

    if (write(tty, screen_bytes, (size_t)length) != length) return 1;
    char key = 0;
    while (read(tty, &key, 1) < 0) {
    }
    tcsetattr(tty, TCSANOW, &found);
    return 0;
}
