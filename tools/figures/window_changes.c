/* window_changes WINDOW STAMP: watches the X window WINDOW (its id, on $DISPLAY) for the figures
 * of tools/figures/measure_terminal_graphics.py, reading its pixels as fast as it can and printing
 * a line "SECONDS HASH" (the wall clock, and a 64-bit hash of the pixels) each time they
 * change. It ends once the file STAMP exists and the pixels have stayed the same for a second since
 * it appeared, or after 20 s. Reading the window in-process takes a few milliseconds where
 * a screenshot program's start and dump take tens.
 *
 *   cc -O2 -o /tmp/window-changes tools/figures/window_changes.c -lX11 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A window not shown yet cannot be read: its error is not the end, the next reading may do. */
static int ignore_error(Display *display, XErrorEvent *error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) return 1;
    XSetErrorHandler(ignore_error);
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const double started = now_s();
    double stamp_seen = 0, changed = 0;
    uint64_t last = 0;
    int pictures = 0;
    while (now_s() - started < 20) {
        /* (its size each time: a terminal may still be growing its window to the size asked) */
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) {
            usleep(1000);
            continue;
        }
        XImage *image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap);
        const double at = now_s();
        if (image == NULL) {
            usleep(1000);
            continue;
        }
        uint64_t hash = 1469598103934665603ULL;  /* FNV-1a, eight bytes at a time */
        const size_t size = (size_t)image->bytes_per_line * (size_t)image->height;
        for (size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t word;
            memcpy(&word, image->data + i, 8);
            hash = (hash ^ word) * 1099511628211ULL;
        }
        XDestroyImage(image);
        if (pictures++ == 0 || hash != last) {
            printf("%.6f %016llx\n", at, (unsigned long long)hash);
            fflush(stdout);
            last = hash;
            changed = at;
        }
        if (stamp_seen == 0 && access(argv[2], F_OK) == 0) stamp_seen = at;
        if (stamp_seen != 0 && at - stamp_seen > 1 && at - changed > 1) return 0;
    }
    return 0;
}
