// Holds DRM master of the card on the command line, as a compositor on another VT would, until it
// is ended: the console tests' other program that drives the display. The tests' console VM has
// it as /bin/quelfar-console-drm-master; it says "holding" on standard output once it is master.
#include <fcntl.h>
#include <libdrm/drm.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: quelfar-console-drm-master /dev/dri/cardN\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, DRM_IOCTL_SET_MASTER, nullptr) != 0) {
        std::perror("quelfar-console-drm-master");
        return 1;
    }
    (void)std::printf("holding\n");
    (void)std::fflush(stdout);
    for (;;) ::pause();
}
