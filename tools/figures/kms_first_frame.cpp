// The guest's side of the console's figures (tools/figures/measure_console.py), run in the console
// VM as root: it sees what the display scans out through DRM, without being DRM master.
//
//   kms-first-frame crtcs          each CRTC as "crtc ID fb FB": the framebuffer it scans out now
//   kms-first-frame hash           each CRTC that scans out a framebuffer as "crtc ID fb FB hash
//                                  HASH": the 64-bit FNV-1a hash of the framebuffer's visible pixels
//   kms-first-frame vt             tty1's display mode, as "vt text" or "vt graphics" (KDGETMODE)
//   kms-first-frame watch REPORT HASH POLL_US TIMEOUT_MS PROGRAM [ARG...]
//                                  starts PROGRAM (as a child, with this process's streams and
//                                  session) and looks at the CRTCs every POLL_US microseconds until
//                                  one scans out a framebuffer other than the one it had, whose
//                                  pixels hash to HASH: the first frame. It writes to REPORT
//                                  "quelfar-vm: frame NS LOOKS SHOWN_NS" (nanoseconds on the
//                                  monotonic clock from the moment before PROGRAM's exec to the
//                                  look that saw the frame, how many looks it took, and the
//                                  nanoseconds to the first look that saw a new framebuffer
//                                  scanned out, whole or not), or "quelfar-vm:
//                                  no-frame" after TIMEOUT_MS; then it closes the DRM device, waits
//                                  for PROGRAM and ends with its status (128 + n for signal n).
//
// A framebuffer of another process is read through DRM_IOCTL_MODE_GETFB, which gives root a
// handle to it, and a dumb-buffer map of that handle. The time of a frame is the time of the look
// that saw the new framebuffer scanned out; its pixels are hashed just after that look (a program
// that shows its buffer before it has drawn it is seen at a later look, once they are whole).
#include <fcntl.h>
#include <libdrm/drm.h>
#include <libdrm/drm_mode.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t max_crtcs = 16;

int drm_fd = -1;

[[noreturn]] void fail(const char* what) {
    (void)std::fprintf(stderr, "kms-first-frame: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int drm_ioctl(unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(drm_fd, request, argument);
    } while (result == -1 && (errno == EINTR || errno == EAGAIN));
    return result;
}

void open_card() {
    drm_fd = ::open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (drm_fd < 0) fail("cannot open /dev/dri/card0");
    // The first to open the device becomes its master: this process gives that up at once, so
    // that the program it looks at becomes master as it would alone. (Not master, it fails; that
    // is fine.)
    (void)drm_ioctl(DRM_IOCTL_DROP_MASTER, nullptr);
}

struct Crtcs {
    std::uint32_t count{0};
    std::uint32_t ids[max_crtcs]{};
};

Crtcs crtcs() {
    Crtcs found;
    drm_mode_card_res resources{};
    resources.crtc_id_ptr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(found.ids));
    resources.count_crtcs = max_crtcs;
    if (drm_ioctl(DRM_IOCTL_MODE_GETRESOURCES, &resources) != 0) fail("cannot read the DRM resources");
    // The kernel fills the list only where there is room for all of it.
    if (resources.count_crtcs > max_crtcs) {
        errno = E2BIG;
        fail("more CRTCs than it has room for");
    }
    found.count = resources.count_crtcs;
    return found;
}

// The framebuffer that CRTC `id` scans out now; 0 for none.
std::uint32_t scanned_out(std::uint32_t id) {
    drm_mode_crtc crtc{};
    crtc.crtc_id = id;
    if (drm_ioctl(DRM_IOCTL_MODE_GETCRTC, &crtc) != 0) fail("cannot read a CRTC");
    return crtc.mode_valid != 0 ? crtc.fb_id : 0;
}

// The FNV-1a hash of framebuffer `fb_id`'s visible pixels (its width times its bytes a pixel, on
// each of its rows); nothing where it cannot be read (gone already, say).
bool hash_of(std::uint32_t fb_id, std::uint64_t& hash) {
    drm_mode_fb_cmd framebuffer{};
    framebuffer.fb_id = fb_id;
    if (drm_ioctl(DRM_IOCTL_MODE_GETFB, &framebuffer) != 0 || framebuffer.handle == 0) return false;
    drm_mode_map_dumb map{};
    map.handle = framebuffer.handle;
    bool read = false;
    const std::size_t size = static_cast<std::size_t>(framebuffer.pitch) * framebuffer.height;
    if (drm_ioctl(DRM_IOCTL_MODE_MAP_DUMB, &map) == 0) {
        void* pixels = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, drm_fd, static_cast<off_t>(map.offset));
        if (pixels != MAP_FAILED) {
            hash = 0xcbf29ce484222325ULL;
            const std::size_t row_bytes = static_cast<std::size_t>(framebuffer.width) * ((framebuffer.bpp + 7) / 8);
            for (std::uint32_t y = 0; y < framebuffer.height; ++y) {
                const auto* row =
                    static_cast<const unsigned char*>(pixels) + static_cast<std::size_t>(y) * framebuffer.pitch;
                for (std::size_t x = 0; x < row_bytes; ++x) hash = (hash ^ row[x]) * 0x100000001b3ULL;
            }
            ::munmap(pixels, size);
            read = true;
        }
    }
    drm_gem_close close_handle{};
    close_handle.handle = framebuffer.handle;
    (void)drm_ioctl(DRM_IOCTL_GEM_CLOSE, &close_handle);
    return read;
}

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int list_crtcs() {
    open_card();
    const Crtcs all = crtcs();
    for (std::uint32_t i = 0; i < all.count; ++i) std::printf("crtc %u fb %u\n", all.ids[i], scanned_out(all.ids[i]));
    return 0;
}

int hash_crtcs() {
    open_card();
    const Crtcs all = crtcs();
    for (std::uint32_t i = 0; i < all.count; ++i) {
        const std::uint32_t fb = scanned_out(all.ids[i]);
        std::uint64_t hash = 0;
        if (fb != 0 && hash_of(fb, hash)) std::printf("crtc %u fb %u hash %016" PRIx64 "\n", all.ids[i], fb, hash);
    }
    return 0;
}

int vt_mode() {
    const int tty = ::open("/dev/tty1", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    int mode = 0;
    if (tty < 0 || ::ioctl(tty, KDGETMODE, &mode) != 0) fail("cannot read tty1's display mode");
    std::printf("vt %s\n", mode == KD_TEXT ? "text" : "graphics");
    return 0;
}

int watch(const char* report_path, const char* wanted_text, long poll_us, long timeout_ms, char** program) {
    const std::uint64_t wanted = std::strtoull(wanted_text, nullptr, 16);
    const int report = ::open(report_path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (report < 0) fail("cannot open the report's file");
    open_card();
    const Crtcs all = crtcs();
    std::uint32_t before[max_crtcs]{};
    for (std::uint32_t i = 0; i < all.count; ++i) before[i] = scanned_out(all.ids[i]);

    // The start: the child says its clock just before its exec.
    int start_pipe[2];
    if (::pipe2(start_pipe, O_CLOEXEC) != 0) fail("cannot make a pipe");
    const pid_t child = ::fork();
    if (child < 0) fail("cannot fork");
    if (child == 0) {
        const std::int64_t start = now_ns();
        (void)!::write(start_pipe[1], &start, sizeof start);
        ::execv(program[0], program);
        (void)std::fprintf(stderr, "kms-first-frame: cannot run %s: %s\n", program[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(start_pipe[1]);
    std::int64_t start = 0;
    if (::read(start_pipe[0], &start, sizeof start) != static_cast<ssize_t>(sizeof start)) start = now_ns();
    ::close(start_pipe[0]);

    char line[96];
    int length = std::snprintf(line, sizeof line, "quelfar-vm: no-frame\n");
    const std::int64_t deadline = start + static_cast<std::int64_t>(timeout_ms) * 1000000;
    const timespec pause{0, poll_us * 1000};
    std::uint32_t looks = 0;
    std::int64_t shown = -1;  // the first look that saw a new framebuffer scanned out, whole or not
    for (bool seen = false; !seen;) {
        const std::int64_t look = now_ns();
        ++looks;
        for (std::uint32_t i = 0; i < all.count && !seen; ++i) {
            const std::uint32_t fb = scanned_out(all.ids[i]);
            if (fb == 0 || fb == before[i]) continue;
            if (shown < 0) shown = look - start;
            std::uint64_t hash = 0;
            if (hash_of(fb, hash) && hash == wanted) {
                length = std::snprintf(line, sizeof line, "quelfar-vm: frame %" PRId64 " %u %" PRId64 "\n",
                                       look - start, looks, shown);
                seen = true;
            }
        }
        if (seen || look > deadline) break;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            ::close(drm_fd);
            (void)!::write(report, line, static_cast<std::size_t>(length));
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::nanosleep(&pause, nullptr);
    }
    ::close(drm_fd);
    (void)!::write(report, line, static_cast<std::size_t>(length));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "crtcs") == 0) return list_crtcs();
    if (argc == 2 && std::strcmp(argv[1], "hash") == 0) return hash_crtcs();
    if (argc == 2 && std::strcmp(argv[1], "vt") == 0) return vt_mode();
    if (argc >= 7 && std::strcmp(argv[1], "watch") == 0)
        return watch(argv[2], argv[3], std::strtol(argv[4], nullptr, 10), std::strtol(argv[5], nullptr, 10), argv + 6);
    (void)std::fprintf(
        stderr, "usage: kms-first-frame crtcs | hash | vt | watch REPORT HASH POLL_US TIMEOUT_MS PROGRAM [ARG...]\n");
    return 2;
}
