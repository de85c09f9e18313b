/*
 * Maps the framebuffer device's memory once in open() and leaves pixels_, the sizes and the pitch
 * describing its visible part, which is then drawn on directly until close() unmaps it.
 */
#include "host/console/fb_display.hpp"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/posix/streams.hpp"

namespace quelfar::host::console {

FbDisplay::~FbDisplay() { close(); }

bool FbDisplay::open() {
    fd_ = above_standard_streams(::open("/dev/fb0", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (fd_ < 0) return false;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    const bool xrgb = ::ioctl(fd_, FBIOGET_VSCREENINFO, &var) == 0 && ::ioctl(fd_, FBIOGET_FSCREENINFO, &fix) == 0 &&
                      fix.type == FB_TYPE_PACKED_PIXELS && fix.visual == FB_VISUAL_TRUECOLOR &&
                      var.bits_per_pixel == 32 && var.red.offset == 16 && var.green.offset == 8 &&
                      var.blue.offset == 0 && var.red.length == 8 && var.green.length == 8 && var.blue.length == 8;
    // A row of 32-bit pixels takes at least xres * 4 bytes, 4096 for 1024 pixels; a longer
    // line_length is padding, kept in pitch_.
    if (!xrgb || var.xres == 0 || var.yres == 0 || fix.line_length < var.xres * 4 || fix.smem_len == 0) {
        close();
        return false;
    }
    map_size_ = fix.smem_len;
    map_ = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    // The screen may be panned within the memory: with yoffset 768 and 4096 bytes a line, the
    // first visible pixel lies 3145728 bytes in.
    const std::size_t visible_offset =
        static_cast<std::size_t>(var.yoffset) * fix.line_length + static_cast<std::size_t>(var.xoffset) * 4;
    if (map_ == MAP_FAILED || visible_offset + static_cast<std::size_t>(var.yres) * fix.line_length > map_size_) {
        // MAP_FAILED is not null, so close() would take it for a mapping.
        if (map_ == MAP_FAILED) map_ = nullptr;
        close();
        return false;
    }
    pixels_ = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(map_) + visible_offset);
    width_ = static_cast<int>(var.xres);
    height_ = static_cast<int>(var.yres);
    pitch_ = fix.line_length;
    return true;
}

void FbDisplay::close() {
    // Unmapped from the mapping's start, since pixels_ may lie further in.
    if (map_ != nullptr) ::munmap(map_, map_size_);
    map_ = nullptr;
    pixels_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    shown_ = false;
}

}  // namespace quelfar::host::console
