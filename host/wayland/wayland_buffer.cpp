/*
 * Makes and frees the shared memory that the window draws into and the compositor reads. make()
 * maps an in-memory file, describes it to the compositor as a pool and cuts a single buffer from
 * it. The release listener clears busy_ through a bare pointer, which is how a dispatched event
 * makes the pixels drawable again.
 */
#include "host/wayland/wayland_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace quelfar::host::wayland {
namespace {

const wl_buffer_listener buffer_listener{
    [](void* data, wl_buffer*) { *static_cast<bool*>(data) = false; },
};

}  // namespace

std::unique_ptr<ShmBuffer> ShmBuffer::make(wl_shm* shm, int width_px, int height_px) {
    if (width_px <= 0 || height_px <= 0) return nullptr;
    // Four bytes a pixel and no padding between rows: 640 x 480 gives a stride of 2560, a size of
    // 1228800 and a span of 307200 pixels.
    const std::size_t stride = static_cast<std::size_t>(width_px) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(height_px);
    const int fd = ::memfd_create("quelfar-window", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* const memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ShmBuffer> made{new ShmBuffer()};
    made->memory_ = memory;
    made->size_ = size;
    made->pixels_ = std::span<std::uint32_t>(static_cast<std::uint32_t*>(memory), size / 4);
    made->width_px_ = width_px;
    made->height_px_ = height_px;
    wl_shm_pool* const pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    made->buffer_ = wl_shm_pool_create_buffer(pool, 0, width_px, height_px, static_cast<std::int32_t>(stride),
                                              WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive in the compositor, and libwayland queued its own
    // duplicate of the descriptor, so both can go here.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(made->buffer_, &buffer_listener, &made->busy_);
    return made;
}

ShmBuffer::~ShmBuffer() {
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
    if (memory_ != nullptr) ::munmap(memory_, size_);
}

}  // namespace quelfar::host::wayland
