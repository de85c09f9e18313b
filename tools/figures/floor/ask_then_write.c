/* A second floor of the kitty figures: what the program must do before it can send its image,
 * and nothing more. On the alternate screen with the cursor hidden, it asks the terminal the
 * kitty graphics query and Primary Device Attributes, reads until the attributes' reply has
 * ended, then writes the bytes of the file it is given with one write(), waits for one key in
 * raw mode, puts the terminal modes back and ends with status 0.
 * tools/figures/measure_terminal_graphics.py builds it into a temporary directory. */
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static char image_bytes[1 << 20];

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const int file = open(argv[1], O_RDONLY);
    if (file < 0) return 2;
    ssize_t length = 0;
    for (;;) {
        const ssize_t n = read(file, image_bytes + length, sizeof image_bytes - (size_t)length);
        if (n <= 0) break;
        length += n;
    }
    struct termios saved, raw;
    if (tcgetattr(0, &saved) != 0) return 1;
    raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(0, TCSANOW, &raw) != 0) return 1;
    static const char questions[] = "\x1b[?1049h\x1b[?25l\x1b_Gi=5326156,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c";
    int status = 1;
    if (write(1, questions, sizeof questions - 1) == (ssize_t)(sizeof questions - 1)) {
        char reply[512];
        size_t got = 0;
        for (;;) {  /* until ESC [ ? ... c */
            const ssize_t n = read(0, reply + got, sizeof reply - 1 - got);
            if (n <= 0) break;
            got += (size_t)n;
            reply[got] = '\0';
            const char *attributes = strstr(reply, "\x1b[?");
            if (attributes != NULL && strchr(attributes, 'c') != NULL) {
                status = 0;
                break;
            }
            if (got == sizeof reply - 1) break;
        }
    }
    if (status == 0 && write(1, image_bytes, (size_t)length) != length) status = 1;
    char key;
    if (status == 0 && read(0, &key, 1) != 1) status = 1;
    (void)tcsetattr(0, TCSANOW, &saved);
    return status;
}
