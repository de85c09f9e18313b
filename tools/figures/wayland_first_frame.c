// When a Wayland output first shows something other than the empty desktop: the first frame of a
// window, for tools/figures/measure_wayland.py, seen the same way for every program through the
// wlroots screen copy protocol (sway, cage).
//
//   wayland_first_frame --save FILE   copies the output's next frame into FILE (its raw pixels)
//   wayland_first_frame FILE [LIMIT_MS]
//                                     asks for every frame of the output that has damage
//                                     (copy_with_damage) and compares each with FILE; prints
//                                     "ready" once the first request is with the compositor, then,
//                                     for the first frame that differs, the compositor's time of
//                                     that frame and the time it was seen here, both in
//                                     nanoseconds of CLOCK_MONOTONIC; exits 0. Exits 3 when no
//                                     frame differs within LIMIT_MS (default 10000).
//
// The first output is the one copied, without the cursor. Exits 2 when the compositor lacks
// wl_shm, a wl_output or zwlr_screencopy_manager_v1 (version 2).
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

static struct wl_shm* shm;
static struct wl_output* output;
static struct zwlr_screencopy_manager_v1* screencopy;

// The frame being copied, and what the compositor said of it.
static struct {
    uint32_t format, width, height, stride;
    struct wl_buffer* buffer;
    unsigned char* pixels;
    size_t size;
    int state;  // 0: waiting, 1: ready, -1: failed
    long long shown_ns;
} frame;

static long long now_ns(void) {
    struct timespec t;
    (void)clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void buffer_given(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t format, uint32_t width,
                         uint32_t height, uint32_t stride) {
    (void)data, (void)f;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
}
static void flags_given(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t flags) {
    (void)data, (void)f, (void)flags;
}
static void ready(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec) {
    (void)data, (void)f;
    frame.shown_ns = (long long)(((uint64_t)sec_hi << 32) | sec_lo) * 1000000000LL + nsec;
    frame.state = 1;
}
static void failed(void* data, struct zwlr_screencopy_frame_v1* f) {
    (void)data, (void)f;
    frame.state = -1;
}
static void damaged(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    (void)data, (void)f, (void)x, (void)y, (void)w, (void)h;
}
static const struct zwlr_screencopy_frame_v1_listener frame_listener = {buffer_given, flags_given, ready, failed,
                                                                        damaged};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, wl_shm_interface.name) == 0) {
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && !output) {
        output = wl_registry_bind(registry, name, &wl_output_interface, 1);
    } else if (strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && version >= 2) {
        screencopy = wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 2);
    }
}
static void global_gone(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_gone};

// Asks for the output's next frame (with damage, or at once) into the one buffer.
static struct zwlr_screencopy_frame_v1* ask(int with_damage) {
    struct zwlr_screencopy_frame_v1* f = zwlr_screencopy_manager_v1_capture_output(screencopy, 0, output);
    zwlr_screencopy_frame_v1_add_listener(f, &frame_listener, NULL);
    frame.state = 0;
    if (frame.buffer) {
        if (with_damage) {
            zwlr_screencopy_frame_v1_copy_with_damage(f, frame.buffer);
        } else {
            zwlr_screencopy_frame_v1_copy(f, frame.buffer);
        }
    }
    return f;
}

static int make_buffer(void) {
    frame.size = (size_t)frame.stride * frame.height;
    const int fd = memfd_create("wayland-first-frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)frame.size) != 0) return 0;
    frame.pixels = mmap(NULL, frame.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (frame.pixels == MAP_FAILED) return 0;
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)frame.size);
    frame.buffer = wl_shm_pool_create_buffer(pool, 0, (int32_t)frame.width, (int32_t)frame.height,
                                             (int32_t)frame.stride, frame.format);
    wl_shm_pool_destroy(pool);
    (void)close(fd);
    return 1;
}

// Dispatches events until the frame is ready or failed, or the deadline passes: 1, 0 or -1.
static int wait_frame(struct wl_display* display, long long deadline_ns) {
    while (frame.state == 0) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return -1;
        }
        if (frame.state != 0) {
            wl_display_cancel_read(display);
            break;
        }
        (void)wl_display_flush(display);
        const long long left_ms = (deadline_ns - now_ns()) / 1000000LL;
        if (left_ms <= 0) {
            wl_display_cancel_read(display);
            return 0;
        }
        struct pollfd p = {wl_display_get_fd(display), POLLIN, 0};
        const int n = poll(&p, 1, (int)left_ms);
        if (n < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return -1;
        }
        if (n > 0) {
            if (wl_display_read_events(display) < 0) return -1;
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) return -1;
    }
    return frame.state;
}

int main(int argc, char** argv) {
    const int save = argc == 3 && strcmp(argv[1], "--save") == 0;
    long long limit_ms = 10000;
    if (argc == 3 && !save) {
        char* end = NULL;
        limit_ms = strtoll(argv[2], &end, 10);
        if (*end != '\0') limit_ms = 0;
    }
    if (argc < 2 || argc > 3 || limit_ms <= 0) {
        (void)fprintf(stderr, "usage: wayland_first_frame --save FILE | FILE [LIMIT_MS]\n");
        return 2;
    }
    const char* path = save ? argv[2] : argv[1];
    const long long deadline_ns = now_ns() + limit_ms * 1000000LL;
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        (void)fprintf(stderr, "wayland_first_frame: no Wayland display\n");
        return 2;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || !shm || !output || !screencopy) {
        (void)fprintf(stderr, "wayland_first_frame: the compositor lacks wl_shm, wl_output or screencopy v2\n");
        return 2;
    }
    // The first request only tells the buffer's size and format.
    struct zwlr_screencopy_frame_v1* f = ask(0);
    if (wl_display_roundtrip(display) < 0 || frame.width == 0 || !make_buffer()) {
        (void)fprintf(stderr, "wayland_first_frame: no buffer for the output's frames\n");
        return 2;
    }
    zwlr_screencopy_frame_v1_destroy(f);

    if (save) {
        (void)ask(0);
        if (wait_frame(display, deadline_ns) != 1) {
            (void)fprintf(stderr, "wayland_first_frame: the output's frame was not copied\n");
            return 3;
        }
        FILE* out = fopen(path, "wb");
        if (!out || fwrite(frame.pixels, 1, frame.size, out) != frame.size || fclose(out) != 0) {
            (void)fprintf(stderr, "wayland_first_frame: cannot write %s\n", path);
            return 2;
        }
        return 0;
    }

    // The empty desktop, mapped: a file of another size is not a frame of this output.
    FILE* in = fopen(path, "rb");
    if (!in || fseek(in, 0, SEEK_END) != 0 || ftell(in) != (long)frame.size) {
        (void)fprintf(stderr, "wayland_first_frame: %s is not a frame of this output\n", path);
        return 2;
    }
    const unsigned char* empty = mmap(NULL, frame.size, PROT_READ, MAP_PRIVATE, fileno(in), 0);
    (void)fclose(in);
    if (empty == MAP_FAILED) return 2;
    f = ask(1);
    if (wl_display_roundtrip(display) < 0) return 2;
    (void)printf("ready\n");
    (void)fflush(stdout);
    for (;;) {
        const int state = wait_frame(display, deadline_ns);
        const long long seen_ns = now_ns();
        if (state == 0) {
            (void)fprintf(stderr, "wayland_first_frame: no new frame within the limit\n");
            return 3;
        }
        if (state < 0) {
            (void)fprintf(stderr, "wayland_first_frame: the copy failed or the compositor went\n");
            return 2;
        }
        zwlr_screencopy_frame_v1_destroy(f);
        if (memcmp(frame.pixels, empty, frame.size) != 0) {
            (void)printf("%lld %lld\n", frame.shown_ns, seen_ns);
            return 0;
        }
        f = ask(1);
    }
}
