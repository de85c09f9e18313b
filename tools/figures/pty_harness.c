/* The terminal figures measured from C, without an interpreter's start in every figure: each
 * command runs on a pseudo-terminal of 80 x 30 (TERM=xterm-256color, LC_ALL=C.UTF-8, no
 * DISPLAY or WAYLAND_DISPLAY) whose other side plays a terminal that answers Primary Device
 * Attributes at once (ESC [ ? 62 ; 22 c: a VT220 without graphics, the common path). For each
 * run it times:
 *   start     from before fork to the last byte of the finished screen: the output holds
 *             MARKER, and then nothing more comes for 50 ms
 *   key       from the key written to the terminal to the end of the process: 'a', or with
 *             -k a,esc each key in turn, one run each, in every round (Esc: a lone ESC byte, or
 *             CSI 27 u once the program has pushed the keyboard protocol's flags)
 *   cpu       the process's CPU time, user and system, from its start to its end (wait4)
 *   faults    its minor page faults: the pages it touched first (wait4)
 *   peak      its peak resident memory in KiB (wait4's ru_maxrss, what GNU time's %M shows)
 * The commands run one after the other in every round, so that a change in the machine's load
 * falls on all alike; it prints the median, min and max of each, and each command's medians as
 * multiples of the later commands' (the floors).
 *
 *   cc -O2 -o /tmp/pty-harness tools/figures/pty_harness.c -lutil
 *   /tmp/pty-harness -r 30 -m 'PRESS ANY KEY' -s /tmp/screen build/quelfar -- /tmp/pty-writer /tmp/screen
 *
 * -p plays a terminal with the progressive keyboard protocol (kitty, foot): it answers CSI ? u
 * with CSI ? 0 u, before the device attributes as asked, sends Esc as the protocol has it once the
 * flags are pushed (CSI > 1 u), and fails a run that leaves them pushed at its end.
 *
 * -s FILE writes what the first command wrote after its last question (ESC [ c) in its first
 * run, its finished screen, to FILE before the other commands run: the floor
 * tools/figures/floor/pty_writer.c writes that file's bytes in one write. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 4
#define MAX_RUNS 1000
#define MAX_KEYS 2
#define OUTPUT_BYTES (1 << 20)

static char output[OUTPUT_BYTES];
static int keyboard_protocol = 0; /* -p */

/* How often `needle` occurs in the `length` bytes of `text`. */
static int occurrences(const char *text, size_t length, const char *needle) {
    int count = 0;
    const size_t n = strlen(needle);
    for (const char *at = text; (at = memmem(at, length - (size_t)(at - text), needle, n)) != NULL; at += n) ++count;
    return count;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare_doubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare_doubles);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* The figures of one run. */
struct Figures {
    double start_ms, key_ms, cpu_ms, faults, peak_kib;
};

/* One run of `argv`, its figures in `figures`; 0 on success. When `save` is set, the finished
 * screen is written there. */
static int run_once(char **argv, const char *marker, const char *save, int esc, struct Figures *figures) {
    struct winsize size = {30, 80, 0, 0};
    int master = -1;
    const double started = now_ms();
    const pid_t pid = forkpty(&master, NULL, NULL, &size);
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execv(argv[0], argv);
        _exit(127);
    }
    size_t length = 0;
    size_t answered_at = 0; /* the output's length when the question was last answered */
    size_t keyboard_answered_at = 0;
    double last_byte = 0;
    int finished = 0;
    for (;;) {
        struct pollfd in = {master, POLLIN, 0};
        const int ready = poll(&in, 1, finished ? 50 : 10000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break; /* quiet for 50 ms after the marker, or nothing for 10 s */
        const ssize_t n = read(master, output + length, sizeof output - 1 - length);
        if (n <= 0) break;
        last_byte = now_ms();
        length += (size_t)n;
        output[length] = '\0';
        const char *keyboard_question = keyboard_protocol ? memmem(output + keyboard_answered_at,
                                                                   length - keyboard_answered_at, "\x1b[?u", 4)
                                                          : NULL;
        if (keyboard_question != NULL) {
            keyboard_answered_at = (size_t)(keyboard_question - output) + 4;
            if (write(master, "\x1b[?0u", 5) != 5) break;
        }
        const char *question = memmem(output + answered_at, length - answered_at, "\x1b[c", 3);
        if (question != NULL) {
            answered_at = (size_t)(question - output) + 3;
            if (write(master, "\x1b[?62;22c", 9) != 9) break;
        }
        if (!finished && strstr(output, marker) != NULL) finished = 1;
    }
    if (!finished) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        close(master);
        return -1;
    }
    figures->start_ms = last_byte - started;
    if (save != NULL) {
        FILE *file = fopen(save, "wb");
        if (file == NULL || fwrite(output + answered_at, 1, length - answered_at, file) != length - answered_at) return -1;
        fclose(file);
    }
    const int pushed = occurrences(output, length, "\x1b[>1u");
    const char *key_bytes = !esc ? "a" : pushed > 0 ? "\x1b[27u" : "\x1b";
    const double key = now_ms();
    if (write(master, key_bytes, strlen(key_bytes)) != (ssize_t)strlen(key_bytes)) return -1;
    int status = 0;
    struct rusage usage;
    size_t tail = length; /* what comes after the key is kept, to count the pops */
    for (;;) {
        /* Reads what comes, so that the program is never held up writing its last bytes. */
        struct pollfd in = {master, POLLIN, 0};
        if (poll(&in, 1, 1) > 0) {
            const ssize_t n = read(master, output + tail, sizeof output - 1 - tail);
            if (n > 0) tail += (size_t)n;
        }
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) break;
        if (ended < 0) return -1;
    }
    figures->key_ms = now_ms() - key;
    figures->cpu_ms = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    figures->faults = (double)usage.ru_minflt;
    figures->peak_kib = (double)usage.ru_maxrss;
    for (;;) { /* the last bytes, written before the end */
        struct pollfd in = {master, POLLIN, 0};
        if (poll(&in, 1, 0) <= 0) break;
        const ssize_t n = read(master, output + tail, sizeof output - 1 - tail);
        if (n <= 0) break;
        tail += (size_t)n;
    }
    close(master);
    if (keyboard_protocol && occurrences(output, tail, "\x1b[<u") != pushed) {
        fprintf(stderr, "%s: the keyboard protocol's flags pushed %d times, popped %d\n", argv[0], pushed,
                occurrences(output, tail, "\x1b[<u"));
        return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int main(int argc, char **argv) {
    int runs = 30;
    const char *marker = "PRESS ANY KEY";
    const char *save = NULL;
    int keys[MAX_KEYS] = {0}; /* 0: 'a', 1: Esc */
    const char *key_names[] = {"a", "esc"};
    int key_count = 1;
    int opt;
    while ((opt = getopt(argc, argv, "+r:m:s:pk:")) != -1) {
        if (opt == 'r') runs = atoi(optarg);
        else if (opt == 'm') marker = optarg;
        else if (opt == 's') save = optarg;
        else if (opt == 'p') keyboard_protocol = 1;
        else if (opt == 'k') {
            key_count = 0;
            for (char *name = strtok(optarg, ","); name != NULL; name = strtok(NULL, ",")) {
                if (key_count == MAX_KEYS) return 2;
                if (strcmp(name, "a") == 0) keys[key_count++] = 0;
                else if (strcmp(name, "esc") == 0) keys[key_count++] = 1;
                else return 2;
            }
            if (key_count == 0) return 2;
        } else return 2;
    }
    if (runs < 1 || runs > MAX_RUNS || optind >= argc) {
        fprintf(stderr, "usage: %s [-r RUNS] [-m MARKER] [-s FILE] [-p] [-k a,esc] COMMAND... [-- COMMAND...]...\n",
                argv[0]);
        return 2;
    }
    char **commands[MAX_COMMANDS];
    int count = 0;
    commands[count++] = argv + optind;
    for (int i = optind; i < argc; ++i) {
        if (strcmp(argv[i], "--") != 0) continue;
        argv[i] = NULL;
        if (count == MAX_COMMANDS || i + 1 >= argc) return 2;
        commands[count++] = argv + i + 1;
    }
    static double start[MAX_COMMANDS][MAX_KEYS][MAX_RUNS], key[MAX_COMMANDS][MAX_KEYS][MAX_RUNS],
        cpu[MAX_COMMANDS][MAX_KEYS][MAX_RUNS], faults[MAX_COMMANDS][MAX_KEYS][MAX_RUNS],
        peak[MAX_COMMANDS][MAX_KEYS][MAX_RUNS];
    if (save != NULL) {
        struct Figures first;
        if (run_once(commands[0], marker, save, 0, &first) != 0) {
            fprintf(stderr, "%s: the first command did not finish its screen\n", commands[0][0]);
            return 1;
        }
    }
    for (int round = 0; round < runs; ++round) {
        for (int c = 0; c < count; ++c) {
            for (int k = 0; k < key_count; ++k) {
                struct Figures f;
                if (run_once(commands[c], marker, NULL, keys[k], &f) != 0) {
                    fprintf(stderr, "%s: a run failed\n", commands[c][0]);
                    return 1;
                }
                start[c][k][round] = f.start_ms;
                key[c][k][round] = f.key_ms;
                cpu[c][k][round] = f.cpu_ms;
                faults[c][k][round] = f.faults;
                peak[c][k][round] = f.peak_kib;
            }
        }
    }
    double start_median[MAX_COMMANDS][MAX_KEYS], key_median[MAX_COMMANDS][MAX_KEYS], cpu_median[MAX_COMMANDS][MAX_KEYS];
    printf("%d runs each, interleaved%s; ms: median (min-max)\n", runs,
           keyboard_protocol ? ", the terminal with the keyboard protocol" : "");
    for (int c = 0; c < count; ++c) {
        for (int k = 0; k < key_count; ++k) {
            start_median[c][k] = median(start[c][k], runs);
            key_median[c][k] = median(key[c][k], runs);
            cpu_median[c][k] = median(cpu[c][k], runs);
            const double faults_median = median(faults[c][k], runs);
            const double peak_median = median(peak[c][k], runs);
            printf("%-32s start %6.2f (%.2f-%.2f)  %-3s to exit %5.2f (%.2f-%.2f)  cpu %5.2f (%.2f-%.2f)"
                   "  faults %.0f  peak %.0f KiB (max %.0f)\n",
                   commands[c][0], start_median[c][k], start[c][k][0], start[c][k][runs - 1], key_names[keys[k]],
                   key_median[c][k], key[c][k][0], key[c][k][runs - 1], cpu_median[c][k], cpu[c][k][0],
                   cpu[c][k][runs - 1], faults_median, peak_median, peak[c][k][runs - 1]);
        }
    }
    for (int c = 1; c < count; ++c) {
        printf("%s against %s: start %.2fx, %s to exit %.2fx, cpu %.2fx\n", commands[0][0], commands[c][0],
               start_median[0][0] / start_median[c][0], key_names[keys[0]], key_median[0][0] / key_median[c][0],
               cpu_median[0][0] / cpu_median[c][0]);
    }
    for (int c = 0; c < count && key_count > 1; ++c) {
        printf("%s: %s to exit against %s to exit %.2fx\n", commands[c][0], key_names[keys[1]], key_names[keys[0]],
               key_median[c][1] / key_median[c][0]);
    }
    return 0;
}
