#include "host/terminal/kitty_image.hpp"

#include <dlfcn.h>

#include <cassert>
#include <new>
#include <string_view>

#include "host/common/base64.hpp"

namespace quelfar::host {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

// Base64 bytes per chunk, the most the protocol allows.
constexpr std::size_t kitty_chunk_bytes = 4096;
static_assert(kitty_chunk_bytes % 4 == 0);

// The zlib level: the smallest payload. The screen is long runs of one colour, which every level
// finds; the best costs little more time than the default on it.
constexpr int zlib_level = 9;

// The two functions of zlib's that the image needs, as its ABI has them on this system (uLong is
// unsigned long, Bytef unsigned char; Z_OK is 0), bound from libz.so.1 at the first use.
class Zlib {
public:
    using Compress2 = int (*)(unsigned char* dest, unsigned long* dest_len, const unsigned char* source,
                              unsigned long source_len, int level);
    using CompressBound = unsigned long (*)(unsigned long source_len);

    // The library, opened once; its functions null where it could not be.
    static const Zlib& opened() {
        static const Zlib zlib;
        return zlib;
    }
    bool usable() const { return compress2 != nullptr && compress_bound != nullptr; }

    Compress2 compress2{nullptr};
    CompressBound compress_bound{nullptr};

private:
    Zlib() {
        // Kept open for the rest of the run: an image may be made again on resize.
        void* library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        compress2 = reinterpret_cast<Compress2>(::dlsym(library, "compress2"));
        compress_bound = reinterpret_cast<CompressBound>(::dlsym(library, "compressBound"));
    }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> zlib_compress(const std::vector<std::uint8_t>& bytes) {
    const Zlib& zlib = Zlib::opened();
    if (!zlib.usable()) return std::nullopt;
    unsigned long size = zlib.compress_bound(bytes.size());
    std::vector<std::uint8_t> out(size);
    const int result = zlib.compress2(out.data(), &size, bytes.data(), bytes.size(), zlib_level);
    if (result == -4) throw std::bad_alloc();  // Z_MEM_ERROR: as any allocation that fails
    if (result != 0) return std::nullopt;
    out.resize(size);
    return out;
}

std::string kitty_screen(const Framebuffer& framebuffer, int scale, std::uint32_t image_id) {
    assert(scale >= 1 && scale <= largest_image_scale && image_id >= 1);
    const int width_px = screen_width_px * scale;
    const int height_px = screen_height_px * scale;
    const std::optional<std::vector<std::uint8_t>> compressed = zlib_compress(screen_rgb(framebuffer, scale));
    if (!compressed) return {};
    const std::string payload =
        base64(std::string_view(reinterpret_cast<const char*>(compressed->data()), compressed->size()));

    std::string out = "\x1b[H";
    for (std::size_t at = 0; at < payload.size(); at += kitty_chunk_bytes) {
        const bool last = at + kitty_chunk_bytes >= payload.size();
        out += "\x1b_G";
        if (at == 0) {
            out += "a=T,f=24,o=z,s=";
            out += std::to_string(width_px);
            out += ",v=";
            out += std::to_string(height_px);
            out += ",i=";
            out += std::to_string(image_id);
            out += ",p=1,C=1,";
        }
        out += last ? "q=2,m=0;" : "q=2,m=1;";
        out.append(payload, at, kitty_chunk_bytes);
        out += "\x1b\\";
    }
    return out;
}

std::string kitty_delete(std::uint32_t image_id) {
    std::string out = "\x1b_Ga=d,d=I,i=";
    out += std::to_string(image_id);
    out += ",q=2\x1b\\";
    return out;
}

}  // namespace quelfar::host
