#include "host/terminal/kitty_image.hpp"

// Streams whose input zlib does not write to: next_in is a pointer to const.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

#include "host/common/base64.hpp"
#include "host/posix/runtime_library.hpp"

namespace quelfar::host {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

// Base64 bytes per chunk, the most the protocol allows, and the payload bytes they carry.
constexpr std::size_t kitty_chunk_bytes = 4096;
static_assert(kitty_chunk_bytes % 4 == 0);
constexpr std::size_t kitty_chunk_payload = kitty_chunk_bytes / 4 * 3;

// How zlib compresses: run-length matches only (Z_RLE), at distance one, for which the level
// makes no difference. The rows are long runs of one byte, and a row that repeats the one above
// is all zeros. zlib's own search for matches further back (level 6) takes three to four times
// as long on the lesson's screen for a payload a sixth smaller, and its best (level 9) twelve to
// seventeen times as long; the run-length stream is already smaller than zlib's best on the same
// pixels as RGB. The window and the memory are zlib's defaults (its memory level, 8, is not in
// its public header).
constexpr int zlib_memory_level = 8;

// The functions of zlib's that the image calls, bound from libz.so.1 at the first image. Its
// streams are started with deflateInit2_, as zlib.h's deflateInit2 starts them, which would call
// the function linked in: the program is not linked with zlib.
#define QUELFAR_ZLIB_SYMBOLS(F, T) \
    F(deflateInit2_)               \
    F(deflate)                     \
    F(deflateEnd)                  \
    F(crc32)

struct ZlibApi {
    QUELFAR_SYMBOL_TABLE(QUELFAR_ZLIB_SYMBOLS)
};

// zlib's table, loaded at the first image; nullptr when zlib cannot be opened.
const ZlibApi* load_zlib() { return load_symbols<ZlibApi>("libz.so.1", SymbolBinding::now); }

// --- the PNG file (ISO/IEC 15948): its signature, then chunks of length, type, data, CRC-32

constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t png_filter_none = 0;
constexpr std::uint8_t png_filter_up = 2;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Appends the chunk `type` holding `size` bytes at `data`.
void put_chunk(std::vector<std::uint8_t>& out, const ZlibApi& zlib, const char (&type)[5], const std::uint8_t* data,
               std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, static_cast<std::uint32_t>(
                     zlib.crc32(0, out.data() + type_at, static_cast<unsigned int>(out.size() - type_at))));
}

// One zlib stream, given its bytes piece by piece and appending what it makes to `out`: the
// input is never held whole.
class Deflater {
public:
    Deflater(const ZlibApi& zlib, std::vector<std::uint8_t>& out) : zlib_(zlib), out_(out) {
        const int started =
            zlib.deflateInit2_(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, zlib_memory_level, Z_RLE,
                               ZLIB_VERSION, static_cast<int>(sizeof stream_));
        if (started == Z_MEM_ERROR) throw std::bad_alloc();  // as any allocation that fails
        started_ = started == Z_OK;
    }
    ~Deflater() {
        if (started_) zlib_.deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Whether zlib took the stream; until it has, nothing else may be called.
    bool started() const { return started_; }

    // Compresses `size` bytes at `bytes` (as much of them as zlib keeps back for later).
    bool put(const std::uint8_t* bytes, std::size_t size) {
        given_ += size;
        return run(bytes, size, Z_NO_FLUSH);
    }
    // Ends the stream: what zlib kept back, and the Adler-32 of it all.
    bool finish() { return run(nullptr, 0, Z_FINISH); }

private:
    // The output grows by this much each time zlib fills it: a screen's stream needs one or two.
    static constexpr std::size_t out_step = 16384;

    // The most that a stream may come to for `given` bytes of input: zlib's own bound (deflateBound)
    // is the input plus a few bytes in a thousand and a header; this is twice the input and
    // 64 KiB, far above it.
    static constexpr std::size_t largest_stream(std::size_t given) { return 2 * given + 65536; }

    // Calls deflate until it has taken the input (or, finishing, ended the stream). Every call has
    // room to write, so zlib takes input or gives output each time; a library that does neither,
    // or whose stream outgrows any deflate stream of its input, is broken, and the stream fails
    // rather than go round for ever.
    bool run(const std::uint8_t* bytes, std::size_t size, int flush) {
        assert(size <= 0xFFFFFFFFU);  // avail_in is 32 bits; a row is at most 1,281 bytes
        stream_.next_in = bytes;
        stream_.avail_in = static_cast<unsigned int>(size);
        for (;;) {
            if (out_.size() == written_) out_.resize(written_ + out_step);
            stream_.next_out = out_.data() + written_;
            stream_.avail_out = static_cast<unsigned int>(out_.size() - written_);
            const unsigned int input_before = stream_.avail_in;
            const std::size_t written_before = written_;
            const int result = zlib_.deflate(&stream_, flush);
            written_ = static_cast<std::size_t>(stream_.next_out - out_.data());
            if (written_ < written_before || written_ > out_.size()) return false;  // wrote outside its room
            if (result == Z_STREAM_END) {
                out_.resize(written_);
                return true;
            }
            if (result != Z_OK) return false;
            if (flush != Z_FINISH && stream_.avail_in == 0) return true;
            if (stream_.avail_in == input_before && written_ == written_before) return false;
            if (written_ - stream_start_ > largest_stream(given_)) return false;
        }
    }

    const ZlibApi& zlib_;
    std::vector<std::uint8_t>& out_;
    z_stream stream_{};
    std::size_t written_{out_.size()};          // the end of what is written; beyond it, room for zlib
    const std::size_t stream_start_{written_};  // where the stream begins in `out_`
    std::size_t given_{0};                      // the bytes of input given so far
    bool started_{false};
};

// Gives `deflater` the screen's rows at `scale` as PNG stores them before compression: each a
// filter byte, then two pixels a byte, the left one in the high four bits. A row the same as the
// row above (each repeat of a screen row at a scale above 1, and a screen row that repeats the
// one above it) is filtered Up, and so is all zeros after its filter byte; any other row is stored
// as it is. A black row is zeros as it is and stays unfiltered, its filter byte a zero too: black
// rows one after the other are one run of zeros.
bool put_rows(Deflater& deflater, const Framebuffer& framebuffer, int scale) {
    constexpr std::size_t largest_row_bytes = static_cast<std::size_t>(screen_width_px) * largest_image_scale / 2;
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_px) * static_cast<std::size_t>(scale) / 2;
    const std::size_t line_bytes = 1 + row_bytes;
    std::array<std::uint8_t, 1 + largest_row_bytes> line{};                 // filter byte, then the row
    std::array<std::uint8_t, 1 + largest_row_bytes> repeat{png_filter_up};  // the row above, again
    std::array<std::uint8_t, largest_row_bytes> above{};                    // the last row stored as it is
    bool have_above = false;
    const std::uint8_t* pixels = framebuffer.pixels().data();
    for (int y = 0; y < screen_height_px; ++y, pixels += screen_width_px) {
        std::uint8_t* packed = line.data() + 1;
        if (scale % 2 == 0) {  // each screen pixel fills scale / 2 whole bytes, its colour twice in each
            const auto bytes_each = static_cast<std::size_t>(scale / 2);
            for (std::size_t source = 0; source < static_cast<std::size_t>(screen_width_px); ++source) {
                const auto colour = static_cast<std::uint8_t>((pixels[source] & 0x0FU) * 0x11U);
                packed[bytes_each * source] = colour;
                if (bytes_each == 2) packed[bytes_each * source + 1] = colour;
            }
        } else if (scale == 1) {
            for (std::size_t x = 0; x < row_bytes; ++x) {
                packed[x] = static_cast<std::uint8_t>((pixels[2 * x] & 0x0FU) << 4 | (pixels[2 * x + 1] & 0x0FU));
            }
        } else {  // image pixel x shows screen pixel x / scale
            const auto step = static_cast<std::size_t>(scale);
            for (std::size_t x = 0; x < row_bytes; ++x) {
                packed[x] = static_cast<std::uint8_t>((pixels[2 * x / step] & 0x0FU) << 4 |
                                                      (pixels[(2 * x + 1) / step] & 0x0FU));
            }
        }
        const bool black = std::all_of(packed, packed + row_bytes, [](std::uint8_t b) { return b == 0; });
        bool put = false;
        if (!black && have_above && std::memcmp(packed, above.data(), row_bytes) == 0) {
            put = deflater.put(repeat.data(), line_bytes);
        } else {
            line[0] = png_filter_none;
            put = deflater.put(line.data(), line_bytes);
            std::memcpy(above.data(), packed, row_bytes);
            have_above = true;
        }
        for (int i = 1; put && i < scale; ++i) put = deflater.put(black ? line.data() : repeat.data(), line_bytes);
        if (!put) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> screen_png(const Framebuffer& framebuffer, int scale) {
    assert(scale >= 1 && scale <= largest_image_scale);
    static_assert(largest_image_scale <= 4, "an even scale packs one or two bytes a screen pixel");
    const ZlibApi* const zlib = load_zlib();
    if (zlib == nullptr) return std::nullopt;

    std::vector<std::uint8_t> png(png_signature.begin(), png_signature.end());
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(screen_width_px * scale));
    put_u32(header, static_cast<std::uint32_t>(screen_height_px * scale));
    header.insert(header.end(), {4, 3, 0, 0, 0});  // 4 bits, indexed colour, deflate, filters, no interlace
    put_chunk(png, *zlib, "IHDR", header.data(), header.size());
    std::array<std::uint8_t, 3 * platform::colour_count> palette{};
    for (std::size_t i = 0; i < platform::colour_count; ++i) {
        const platform::Rgb shown = platform::shown_colour(platform::standard_palette[i]);
        palette[3 * i] = shown.red;
        palette[3 * i + 1] = shown.green;
        palette[3 * i + 2] = shown.blue;
    }
    put_chunk(png, *zlib, "PLTE", palette.data(), palette.size());

    // IDAT, its data compressed in place, its length written once known.
    const std::size_t idat_at = png.size();
    put_u32(png, 0);
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    {
        Deflater deflater(*zlib, png);
        if (!deflater.started() || !put_rows(deflater, framebuffer, scale) || !deflater.finish()) return std::nullopt;
    }
    const std::size_t idat_size = png.size() - idat_at - 8;
    for (std::size_t i = 0; i < 4; ++i) png[idat_at + i] = static_cast<std::uint8_t>(idat_size >> (24 - 8 * i));
    put_u32(png, static_cast<std::uint32_t>(
                     zlib->crc32(0, png.data() + idat_at + 4, static_cast<unsigned int>(idat_size + 4))));
    put_chunk(png, *zlib, "IEND", nullptr, 0);
    return png;
}

std::string kitty_screen(const Framebuffer& framebuffer, int scale, std::uint32_t image_id) {
    assert(scale >= 1 && scale <= largest_image_scale && image_id >= 1);
    const std::optional<std::vector<std::uint8_t>> png = screen_png(framebuffer, scale);
    if (!png) return {};

    constexpr std::string_view home = "\x1b[H";
    constexpr std::string_view begin = "\x1b_G";
    constexpr std::string_view first_control = "a=T,f=100,i=";
    constexpr std::string_view first_control_end = ",p=1,C=1,";
    constexpr std::string_view more = "q=2,m=1;";
    constexpr std::string_view last = "q=2,m=0;";
    constexpr std::string_view end = "\x1b\\";
    static_assert(more.size() == last.size());
    std::array<char, 10> id_text{};
    const std::string_view id(
        id_text.data(),
        static_cast<std::size_t>(std::to_chars(id_text.begin(), id_text.end(), image_id).ptr - id_text.begin()));

    // The whole image in one buffer of its exact size, each chunk's base64 written in place.
    const std::size_t chunks = (png->size() + kitty_chunk_payload - 1) / kitty_chunk_payload;
    std::string out(home.size() + first_control.size() + id.size() + first_control_end.size() +
                        chunks * (begin.size() + more.size() + end.size()) + base64_size(png->size()),
                    '\0');
    char* at = out.data();
    const auto put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
    put(home);
    for (std::size_t chunk = 0, from = 0; chunk < chunks; ++chunk, from += kitty_chunk_payload) {
        put(begin);
        if (chunk == 0) {
            put(first_control);
            put(id);
            put(first_control_end);
        }
        put(chunk + 1 == chunks ? last : more);
        at = base64_into(at, png->data() + from, std::min(kitty_chunk_payload, png->size() - from));
        put(end);
    }
    assert(at == out.data() + out.size());
    return out;
}

std::string kitty_delete(std::uint32_t image_id) {
    std::string out = "\x1b_Ga=d,d=I,i=";
    out += std::to_string(image_id);
    out += ",q=2\x1b\\";
    return out;
}

}  // namespace quelfar::host
