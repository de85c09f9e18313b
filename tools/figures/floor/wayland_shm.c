// The floor of the Wayland window's figures (tools/figures/measure_wayland.py): the least client
// that puts a still 1280 x 960 picture on a Wayland desktop and ends on a key. libwayland-client,
// xdg-shell, server-side decorations where xdg-decoration is offered, one wl_shm buffer drawn
// once, the keyboard's keymap taken through xkbcommon; asleep in wl_display_dispatch. Every
// configure is acknowledged and followed by a commit with the buffer attached. The keyboard is
// released when the seat's keyboard capability goes and taken again when it comes, as virtual
// keyboards (wtype) make it do; the key such a keyboard brings down with it counts. Exits 0 on the first key pressed, 1
// when the compositor goes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum { width = 1280, height = 960, stride = width * 4 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct xdg_wm_base* wm_base;
static struct zxdg_decoration_manager_v1* decorations;
static struct wl_keyboard* keyboard;
static struct wl_surface* surface;
static struct wl_buffer* buffer;
static struct xkb_context* xkb;
static struct xkb_keymap* keymap;
static int done;
static int shown;         // the first buffer is committed
static int taken_shown;   // the keyboard was taken while the window showed, not yet entered
static uint32_t held[8];  // the keys such a keyboard held as it entered
static size_t held_count;

// Blue and grey bands with a white frame: a picture that no empty desktop shows.
static void draw(uint32_t* pixels) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int edge = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            pixels[y * width + x] = edge ? 0xffffffffu : ((y / 32) % 2 ? 0xff0000aau : 0xff555555u);
        }
    }
}

static struct wl_buffer* make_buffer(void) {
    const int fd = memfd_create("wayland-shm-floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)stride * height) != 0) return NULL;
    void* pixels = mmap(NULL, (size_t)stride * height, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) return NULL;
    draw(pixels);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, stride * height);
    struct wl_buffer* made = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    (void)close(fd);
    return made;
}

static void keymap_given(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
    (void)data, (void)k;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            if (keymap) xkb_keymap_unref(keymap);
            keymap = xkb_keymap_new_from_string(xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            (void)munmap(text, size);
        }
    }
    (void)close(fd);
}
// A keyboard made to type one key (wtype's) reaches the window with that key down, listed here,
// and sends only its release: that key counts when it comes up. Keys held as the focus comes
// from elsewhere do not.
static void entered(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s, struct wl_array* keys) {
    (void)data, (void)k, (void)serial, (void)s;
    held_count = 0;
    if (taken_shown) {
        const uint32_t* code = keys->data;
        for (size_t i = 0; i < keys->size / sizeof(uint32_t) && held_count < 8; ++i) held[held_count++] = code[i];
    }
    taken_shown = 0;
}
static void left(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s) {
    (void)data, (void)k, (void)serial, (void)s;
}
static void key(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t code, uint32_t state) {
    (void)data, (void)k, (void)serial, (void)time;
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED) done = 1;
    for (size_t i = 0; i < held_count; ++i) {
        if (held[i] == code) done = 1;
    }
}
static void modifiers(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t depressed, uint32_t latched,
                      uint32_t locked, uint32_t group) {
    (void)data, (void)k, (void)serial, (void)depressed, (void)latched, (void)locked, (void)group;
}
static void repeat_info(void* data, struct wl_keyboard* k, int32_t rate, int32_t delay) {
    (void)data, (void)k, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {keymap_given, entered, left, key, modifiers, repeat_info};

static void capabilities(void* data, struct wl_seat* s, uint32_t caps) {
    (void)data;
    const int has_keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has_keyboard && !keyboard) {
        keyboard = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
        taken_shown = shown;
    } else if (!has_keyboard && keyboard) {
        wl_keyboard_release(keyboard);
        keyboard = NULL;
    }
}
static void seat_name(void* data, struct wl_seat* s, const char* name) { (void)data, (void)s, (void)name; }
static const struct wl_seat_listener seat_listener = {capabilities, seat_name};

static void ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
        wl_seat_add_listener(seat, &seat_listener, NULL);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    } else if (strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
        decorations = wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1);
    }
}
static void global_gone(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_gone};

static void surface_configured(void* data, struct xdg_surface* xdg, uint32_t serial) {
    (void)data;
    xdg_surface_ack_configure(xdg, serial);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
    shown = 1;
}
static const struct xdg_surface_listener xdg_surface_listener = {surface_configured};

static void toplevel_configured(void* data, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* states) {
    (void)data, (void)t, (void)w, (void)h, (void)states;
}
static void toplevel_closed(void* data, struct xdg_toplevel* t) {
    (void)data, (void)t;
    done = 1;
}
static void bounds(void* data, struct xdg_toplevel* t, int32_t w, int32_t h) { (void)data, (void)t, (void)w, (void)h; }
static void capabilities_of_wm(void* data, struct xdg_toplevel* t, struct wl_array* caps) {
    (void)data, (void)t, (void)caps;
}
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configured, toplevel_closed, bounds,
                                                               capabilities_of_wm};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        (void)fprintf(stderr, "wayland_shm: no Wayland display\n");
        return 2;
    }
    xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || !compositor || !shm || !wm_base || !xkb) {
        (void)fprintf(stderr, "wayland_shm: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 2;
    }
    buffer = make_buffer();
    if (!buffer) {
        (void)fprintf(stderr, "wayland_shm: no shared memory for the buffer\n");
        return 2;
    }
    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(wm_base, surface);
    xdg_surface_add_listener(xdg, &xdg_surface_listener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, "wayland_shm floor");
    xdg_toplevel_set_app_id(toplevel, "wayland_shm_floor");
    if (decorations) {
        struct zxdg_toplevel_decoration_v1* decoration =
            zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, toplevel);
        zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    wl_surface_commit(surface);
    while (!done) {
        if (wl_display_dispatch(display) < 0) return 1;
    }
    wl_display_disconnect(display);
    return 0;
}
