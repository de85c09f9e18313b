// A buffer of shared memory that the compositor shows (wl_shm, XRGB8888), and the rule for
// drawing into one: never while the compositor holds it (until its wl_buffer.release).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "host/wayland/wayland_protocols.hpp"

namespace quelfar::host::wayland {

class ShmBuffer {
public:
    // A buffer of `width_px` x `height_px`, or nullptr when the memory cannot be had.
    static std::unique_ptr<ShmBuffer> make(wl_shm* shm, int width_px, int height_px);
    // Destroys the wl_buffer and lets its memory go: the compositor keeps what it shows.
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    int width_px() const { return width_px_; }
    int height_px() const { return height_px_; }
    std::span<std::uint32_t> pixels() { return pixels_; }
    wl_buffer* buffer() const { return buffer_; }
    // Whether the compositor holds it: from its attach and commit to its release.
    bool busy() const { return busy_; }
    void attached() { busy_ = true; }

private:
    ShmBuffer() = default;

    wl_buffer* buffer_{nullptr};
    void* memory_{nullptr};
    std::size_t size_{0};
    std::span<std::uint32_t> pixels_{};
    int width_px_{0};
    int height_px_{0};
    bool busy_{false};
};

}  // namespace quelfar::host::wayland
