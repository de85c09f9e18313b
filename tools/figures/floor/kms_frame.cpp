// The floor of the console's figures (tools/figures/measure_console.py): the least a program does
// to show one frame on a Linux console through KMS, with the kernel's DRM ioctls alone. It opens
// /dev/dri/card0, becomes DRM master, takes the first connected connector and its 640 x 480 mode
// (else its preferred mode, else its first), makes a dumb buffer, fills it with a fixed picture
// (sixteen bands in the PC's sixteen colours) and sets the CRTC to show it: one frame. Then it
// waits asleep in poll for a byte on standard input (a terminal is put in non-canonical mode
// without echo for that, and back after), sets the CRTC found back and ends.
//
//   floor-kms-frame            each connector probed first, as libdrm's drmModeGetConnector does
//   floor-kms-frame current    the modes the kernel knows already, as drmModeGetConnectorCurrent
//
// Built as build/floor-kms-frame; it needs only libc at run time, so it runs in the console VM's
// busybox initramfs. Exit status: 0, or 1 with a message on standard error.
#include <fcntl.h>
#include <libdrm/drm.h>
#include <libdrm/drm_mode.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t max_items = 256;  // connectors, CRTCs, modes, encoders read at most

int drm_fd = -1;

int fail(const char* what) {
    (void)std::fprintf(stderr, "floor-kms-frame: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int too_many(const char* what) {
    (void)std::fprintf(stderr, "floor-kms-frame: more %s than the %u it has room for\n", what, max_items);
    return 1;
}

// An ioctl, asked again when a signal cuts it short (as libdrm's drmIoctl does).
int drm_ioctl(unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(drm_fd, request, argument);
    } while (result == -1 && (errno == EINTR || errno == EAGAIN));
    return result;
}

template <typename T>
std::uint64_t pointer_to(T* items) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(items));
}

// The sixteen colours of the PC's palette, as XRGB8888.
constexpr std::uint32_t pc_colours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                          0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                          0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

}  // namespace

int main(int argc, char** argv) {
    // As libdrm's drmModeGetConnector, a first look at each connector with no room for its modes
    // has the kernel probe it; with "current", as drmModeGetConnectorCurrent, the modes the kernel
    // knows already are taken as they are.
    const bool probe = !(argc > 1 && std::strcmp(argv[1], "current") == 0);
    drm_fd = ::open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (drm_fd < 0) return fail("cannot open /dev/dri/card0");
    if (drm_ioctl(DRM_IOCTL_SET_MASTER, nullptr) != 0) return fail("cannot become DRM master");

    // The first connected connector, and the mode to show. The kernel fills a list only where it
    // has room for all of it, and says how long it is either way.
    static std::uint32_t connector_ids[max_items];
    static std::uint32_t crtc_ids[max_items];
    drm_mode_card_res resources{};
    resources.connector_id_ptr = pointer_to(connector_ids);
    resources.count_connectors = max_items;
    resources.crtc_id_ptr = pointer_to(crtc_ids);
    resources.count_crtcs = max_items;
    if (drm_ioctl(DRM_IOCTL_MODE_GETRESOURCES, &resources) != 0) return fail("cannot read the DRM resources");
    if (resources.count_connectors > max_items || resources.count_crtcs > max_items) return too_many("connectors");
    drm_mode_get_connector connector{};
    static drm_mode_modeinfo modes[max_items];
    static std::uint32_t encoder_ids[max_items];
    bool found = false;
    for (std::uint32_t i = 0; i < resources.count_connectors && !found; ++i) {
        if (probe) {
            connector = drm_mode_get_connector{};
            connector.connector_id = connector_ids[i];
            if (drm_ioctl(DRM_IOCTL_MODE_GETCONNECTOR, &connector) != 0) return fail("cannot probe a connector");
        }
        connector = drm_mode_get_connector{};
        connector.connector_id = connector_ids[i];
        connector.modes_ptr = pointer_to(modes);
        connector.count_modes = max_items;
        connector.encoders_ptr = pointer_to(encoder_ids);
        connector.count_encoders = max_items;
        if (drm_ioctl(DRM_IOCTL_MODE_GETCONNECTOR, &connector) != 0) return fail("cannot read a connector");
        if (connector.count_modes > max_items || connector.count_encoders > max_items) return too_many("modes");
        found = connector.connection == 1 && connector.count_modes > 0 && connector.count_encoders > 0;  // 1: connected
    }
    if (!found) {
        (void)std::fprintf(stderr, "floor-kms-frame: no connected connector with a mode\n");
        return 1;
    }
    const std::uint32_t mode_count = connector.count_modes;
    const drm_mode_modeinfo* mode = &modes[0];
    for (std::uint32_t i = 0; i < mode_count; ++i) {
        if ((modes[i].type & DRM_MODE_TYPE_PREFERRED) != 0) mode = &modes[i];
    }
    for (std::uint32_t i = mode_count; i-- > 0;) {
        if (modes[i].hdisplay == 640 && modes[i].vdisplay == 480) mode = &modes[i];
    }

    // The CRTC that drives the connector now, else the first its encoder can drive.
    std::uint32_t encoder_id = connector.encoder_id != 0 ? connector.encoder_id : encoder_ids[0];
    drm_mode_get_encoder encoder{};
    encoder.encoder_id = encoder_id;
    if (drm_ioctl(DRM_IOCTL_MODE_GETENCODER, &encoder) != 0) return fail("cannot read the encoder");
    std::uint32_t crtc_id = encoder.crtc_id;
    for (std::uint32_t i = 0; crtc_id == 0 && i < resources.count_crtcs && i < 32; ++i) {
        if ((encoder.possible_crtcs & (1U << i)) != 0) crtc_id = crtc_ids[i];
    }
    drm_mode_crtc saved{};
    saved.crtc_id = crtc_id;
    if (drm_ioctl(DRM_IOCTL_MODE_GETCRTC, &saved) != 0) return fail("cannot read the CRTC");

    // One dumb buffer of the mode's size, filled, as a framebuffer.
    drm_mode_create_dumb dumb{};
    dumb.width = mode->hdisplay;
    dumb.height = mode->vdisplay;
    dumb.bpp = 32;
    if (drm_ioctl(DRM_IOCTL_MODE_CREATE_DUMB, &dumb) != 0) return fail("cannot make a dumb buffer");
    drm_mode_fb_cmd framebuffer{};
    framebuffer.width = dumb.width;
    framebuffer.height = dumb.height;
    framebuffer.pitch = dumb.pitch;
    framebuffer.bpp = 32;
    framebuffer.depth = 24;
    framebuffer.handle = dumb.handle;
    if (drm_ioctl(DRM_IOCTL_MODE_ADDFB, &framebuffer) != 0) return fail("cannot add the framebuffer");
    drm_mode_map_dumb map{};
    map.handle = dumb.handle;
    if (drm_ioctl(DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) return fail("cannot map the dumb buffer");
    void* pixels =
        ::mmap(nullptr, dumb.size, PROT_READ | PROT_WRITE, MAP_SHARED, drm_fd, static_cast<off_t>(map.offset));
    if (pixels == MAP_FAILED) return fail("cannot map the dumb buffer");
    for (std::uint32_t y = 0; y < dumb.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(pixels) +
                                                     static_cast<std::size_t>(y) * dumb.pitch);
        for (std::uint32_t x = 0; x < dumb.width; ++x) row[x] = pc_colours[x * 16 / dumb.width];
    }

    // The frame.
    drm_mode_crtc shown{};
    shown.crtc_id = crtc_id;
    shown.fb_id = framebuffer.fb_id;
    shown.set_connectors_ptr = pointer_to(&connector.connector_id);
    shown.count_connectors = 1;
    shown.mode = *mode;
    shown.mode_valid = 1;
    if (drm_ioctl(DRM_IOCTL_MODE_SETCRTC, &shown) != 0) return fail("cannot set the CRTC");

    // One byte from standard input, asleep until it comes.
    termios original{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &original) == 0;
    if (terminal) {
        termios raw = original;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        (void)::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (::poll(&input, 1, -1) < 0 && errno == EINTR) {
    }
    char byte = 0;
    (void)::read(STDIN_FILENO, &byte, 1);
    if (terminal) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &original);

    // The CRTC as it was found.
    saved.set_connectors_ptr = pointer_to(&connector.connector_id);
    saved.count_connectors = saved.fb_id != 0 ? 1 : 0;
    if (saved.fb_id == 0) saved.mode_valid = 0;
    const int restored = drm_ioctl(DRM_IOCTL_MODE_SETCRTC, &saved);
    const int restore_error = errno;
    ::munmap(pixels, dumb.size);
    (void)drm_ioctl(DRM_IOCTL_MODE_RMFB, &framebuffer.fb_id);
    drm_mode_destroy_dumb destroy{};
    destroy.handle = dumb.handle;
    (void)drm_ioctl(DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    (void)drm_ioctl(DRM_IOCTL_DROP_MASTER, nullptr);
    ::close(drm_fd);
    errno = restore_error;
    return restored == 0 ? 0 : fail("cannot set the CRTC back");
}
