/* The time from starting a program to its first full frame on an X display, the same for every
 * program it starts: the window's pixels are read back each time the X server reports that the
 * window was drawn on (XDamage), and the frame counts as shown when every pixel of the window's
 * top-left WIDTH x HEIGHT matches the expected picture. The program is then killed.
 *
 *   x11_first_frame EXPECTED WIDTH HEIGHT -- PROGRAM [ARGUMENT...]
 *
 * EXPECTED is the picture as raw RGB, 3 bytes a pixel, row-major, top row first; "black" for a
 * picture of black pixels. The program starts as a desktop menu starts it: a new session with no
 * controlling terminal, its standard streams /dev/null. Time runs from just before the fork.
 *
 * Prints one line: "<microseconds> <windows read back> <looks without a damage report>", and
 * ends 0; ends 1 when no matching frame came within 10 s (the program's end included), 2 on a
 * usage or set-up error. A look without a damage report happens only when a window was drawn on
 * before its damage was being tracked (checked at its map and every 50 ms as well), so that a
 * race between the watcher and the program cannot hang the measurement; a figure taken so is
 * flagged by a third field above 0.
 *
 * Built by tools/figures/measure_window.py:
 *   cc -O2 x11_first_frame.c -lX11 -lXext -lXdamage
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_windows = 64, fallback_look_ms = 50, give_up_ms = 10000 };

/* A top-level window of the program, from its creation on. */
struct Watched {
    Window window;  /* the window */
    Damage damage;  /* its damage record, reported once per change from empty */
    int width_px;   /* its size as last configured */
    int height_px;
    int mapped;     /* the window is mapped */
};

static struct Watched watched[most_windows];
static int watched_count = 0;

static unsigned char *expected = NULL;  /* the expected picture, RGB */
static int width_px = 0;
static int height_px = 0;
static int read_backs = 0;
static int looks_without_damage = 0;

static Display *display = NULL;
static XImage *image = NULL;
static XShmSegmentInfo segment;

/* A window that went away between its event and a request about it is not an error here. */
static int ignore_error(Display *d, XErrorEvent *e) {
    (void)d;
    (void)e;
    return 0;
}

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static struct Watched *find(Window window) {
    for (int i = 0; i < watched_count; ++i) {
        if (watched[i].window == window) return &watched[i];
    }
    return NULL;
}

/* Whether `row` (32-bit pixels) holds the expected picture's row `y`. */
static int row_matches(const unsigned char *row, int y) {
    const unsigned char *want = expected + (size_t)y * (size_t)width_px * 3;
    for (int x = 0; x < width_px; ++x) {
        uint32_t pixel;
        memcpy(&pixel, row + (size_t)x * 4, 4);
        if (((pixel >> 16) & 0xff) != want[3 * x] || ((pixel >> 8) & 0xff) != want[3 * x + 1] ||
            (pixel & 0xff) != want[3 * x + 2]) {
            return 0;
        }
    }
    return 1;
}

/* Whether the window shows the expected picture in its top-left corner. Its middle row is read
 * first, so that a frame on the way (a cleared window, say) costs the watcher little time: each
 * whole read-back would delay its seeing the next frame alike for every program. */
static int shows_expected(struct Watched *w) {
    if (!w->mapped || w->width_px < width_px || w->height_px < height_px) return 0;
    ++read_backs;
    XImage *middle = XGetImage(display, w->window, 0, height_px / 2, (unsigned)width_px, 1, AllPlanes, ZPixmap);
    if (middle == NULL) return 0;
    const int middle_matches = middle->bits_per_pixel == 32 && row_matches((const unsigned char *)middle->data,
                                                                           height_px / 2);
    XDestroyImage(middle);
    if (!middle_matches || !XShmGetImage(display, w->window, image, 0, 0, AllPlanes)) return 0;
    for (int y = 0; y < height_px; ++y) {
        if (!row_matches((const unsigned char *)image->data + (size_t)y * (size_t)image->bytes_per_line, y)) return 0;
    }
    return 1;
}

static int read_expected(const char *path) {
    const size_t size = (size_t)width_px * (size_t)height_px * 3;
    expected = calloc(size, 1);
    if (expected == NULL) return 0;
    if (strcmp(path, "black") == 0) return 1;
    FILE *f = fopen(path, "rb");
    if (f == NULL) return 0;
    const size_t got = fread(expected, 1, size, f);
    fclose(f);
    return got == size;
}

static pid_t start(char **argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null_in = open("/dev/null", O_RDONLY);
        const int null_out = open("/dev/null", O_WRONLY);
        dup2(null_in, 0);
        dup2(null_out, 1);
        dup2(null_out, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

int main(int argc, char **argv) {
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fprintf(stderr, "usage: x11_first_frame EXPECTED WIDTH HEIGHT -- PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    width_px = atoi(argv[2]);
    height_px = atoi(argv[3]);
    if (width_px <= 0 || height_px <= 0 || !read_expected(argv[1])) {
        fprintf(stderr, "x11_first_frame: no picture of %s x %s in %s\n", argv[2], argv[3], argv[1]);
        return 2;
    }
    display = XOpenDisplay(NULL);
    int damage_event = 0;
    int damage_error = 0;
    if (display == NULL || !XDamageQueryExtension(display, &damage_event, &damage_error) ||
        !XShmQueryExtension(display)) {
        fprintf(stderr, "x11_first_frame: no X display with DAMAGE and MIT-SHM\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    Visual *visual = DefaultVisual(display, screen);
    if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        fprintf(stderr, "x11_first_frame: the display is not 24-bit RGB\n");
        return 2;
    }
    image = XShmCreateImage(display, visual, (unsigned)DefaultDepth(display, screen), ZPixmap, NULL, &segment,
                            (unsigned)width_px, (unsigned)height_px);
    if (image == NULL || image->bits_per_pixel != 32) return 2;
    segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height_px, IPC_CREAT | 0600);
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    shmctl(segment.shmid, IPC_RMID, NULL);
    if (segment.shmaddr == (char *)-1 || !XShmAttach(display, &segment)) return 2;
    XSetErrorHandler(ignore_error);
    const Window root = RootWindow(display, screen);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double started_us = now_us();
    const pid_t pid = start(argv + 5);
    double last_look_us = started_us;
    int found = 0;
    int ended = 0;
    while (!found && now_us() - started_us < give_up_ms * 1000.0) {
        if (XPending(display) == 0) {
            struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
            (void)poll(&connection, 1, fallback_look_ms);
        }
        while (!found && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
                watched_count < most_windows && find(event.xcreatewindow.window) == NULL) {
                struct Watched *w = &watched[watched_count++];
                w->window = event.xcreatewindow.window;
                /* Its own map and size, also once a window manager has put it in a frame. */
                XSelectInput(display, w->window, StructureNotifyMask);
                w->damage = XDamageCreate(display, w->window, XDamageReportNonEmpty);
                w->width_px = event.xcreatewindow.width;
                w->height_px = event.xcreatewindow.height;
                w->mapped = 0;
            } else if (event.type == ConfigureNotify) {
                struct Watched *w = find(event.xconfigure.window);
                if (w != NULL) {
                    w->width_px = event.xconfigure.width;
                    w->height_px = event.xconfigure.height;
                }
            } else if (event.type == MapNotify) {
                struct Watched *w = find(event.xmap.window);
                if (w != NULL) {
                    w->mapped = 1;
                    found = shows_expected(w);
                }
            } else if (event.type == UnmapNotify) {
                struct Watched *w = find(event.xunmap.window);
                if (w != NULL) w->mapped = 0;
            } else if (event.type == damage_event + XDamageNotify) {
                const XDamageNotifyEvent *damaged = (const XDamageNotifyEvent *)&event;
                XDamageSubtract(display, damaged->damage, None, None);
                struct Watched *w = find(damaged->drawable);
                if (w != NULL) found = shows_expected(w);
            }
        }
        if (!found && now_us() - last_look_us >= fallback_look_ms * 1000.0) {
            /* A picture drawn before its window's damage was tracked reports nothing. */
            last_look_us = now_us();
            for (int i = 0; i < watched_count && !found; ++i) {
                if (shows_expected(&watched[i])) {
                    found = 1;
                    ++looks_without_damage;
                }
            }
        }
        if (!found && waitpid(pid, NULL, WNOHANG) == pid) {
            ended = 1;
            break;
        }
    }
    const double elapsed_us = now_us() - started_us;
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    if (!found) {
        fprintf(stderr, "x11_first_frame: %s showed no matching frame%s\n", argv[5], ended ? " and ended" : "");
        return 1;
    }
    printf("%.0f %d %d\n", elapsed_us, read_backs, looks_without_damage);
    return 0;
}
