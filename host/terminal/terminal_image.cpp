#include "host/terminal/terminal_image.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace quelfar::host {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr int sixel_band_rows = 6;  // pixel rows per sixel character
constexpr char sixel_zero = '?';    // the sixel character with no pixel set (63)

// A run of one sixel character: `!n` followed by it, where that is shorter than the character n times.
void append_sixel_run(std::string& out, char sixel, int count) {
    if (count > 3) {
        out.push_back('!');
        out += std::to_string(count);
        out.push_back(sixel);
    } else {
        out.append(static_cast<std::size_t>(count), sixel);
    }
}

// --- deflate with the fixed codes

// Bits into bytes, least significant bit first, as deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // The low `count` (0-24) bits of `value`, lowest first.
    void bits(std::uint32_t value, int count) {
        pending_ |= static_cast<std::uint64_t>(value & ((1U << count) - 1U)) << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ >>= 8;
            used_ -= 8;
        }
    }
    // A Huffman code of `length` bits, most significant bit first.
    void code(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1U) << (length - 1 - i);
        bits(reversed, length);
    }
    // The last bits, padded with zeros to a whole byte.
    void flush() {
        if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(pending_));
        pending_ = 0;
        used_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t pending_{0};  // bits not yet in a byte, lowest first
    int used_{0};               // how many
};

// The fixed literal/length code of `symbol` (0-287).
void write_fixed_symbol(BitWriter& writer, int symbol) {
    if (symbol < 144) {
        writer.code(static_cast<std::uint32_t>(0x30 + symbol), 8);
    } else if (symbol < 256) {
        writer.code(static_cast<std::uint32_t>(0x190 + symbol - 144), 9);
    } else if (symbol < 280) {
        writer.code(static_cast<std::uint32_t>(symbol - 256), 7);
    } else {
        writer.code(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8);
    }
}

// Match lengths 3-258: the first length of each length code 257-285, and its extra bits.
// clang-format off
constexpr std::array<int, 29> length_base{{
      3,   4,   5,   6,   7,   8,   9,  10,  11,  13,  15,  17,  19,  23,  27,  31,
     35,  43,  51,  59,  67,  83,  99, 115, 131, 163, 195, 227, 258}};
constexpr std::array<int, 29> length_extra_bits{{
      0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   2,   2,   2,   2,
      3,   3,   3,   3,   4,   4,   4,   4,   5,   5,   5,   5,   0}};
// Match distances 1-32768: the first distance of each distance code 0-29, and its extra bits.
constexpr std::array<int, 30> distance_base{{
      1,     2,     3,     4,     5,     7,     9,    13,    17,    25,    33,    49,    65,    97,   129,
    193,   257,   385,   513,   769,  1025,  1537,  2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577}};
constexpr std::array<int, 30> distance_extra_bits{{
      0,     0,     0,     0,     1,     1,     2,     2,     3,     3,     4,     4,     5,     5,     6,
      6,     7,     7,     8,     8,     9,     9,    10,    10,    11,    11,    12,    12,    13,    13}};
// clang-format on
static_assert(length_base.size() == 29 && length_extra_bits.size() == 29);
static_assert(distance_base.size() == 30 && distance_extra_bits.size() == 30);

constexpr int min_match = 3;
constexpr int max_match = 258;
constexpr std::size_t max_distance = 32768;

void write_match(BitWriter& writer, int length, std::size_t distance) {
    std::size_t code = length_base.size() - 1;
    while (length_base[code] > length) --code;
    write_fixed_symbol(writer, 257 + static_cast<int>(code));
    writer.bits(static_cast<std::uint32_t>(length - length_base[code]), length_extra_bits[code]);
    std::size_t dcode = distance_base.size() - 1;
    while (static_cast<std::size_t>(distance_base[dcode]) > distance) --dcode;
    writer.code(static_cast<std::uint32_t>(dcode), 5);
    writer.bits(static_cast<std::uint32_t>(distance - static_cast<std::size_t>(distance_base[dcode])),
                distance_extra_bits[dcode]);
}

std::uint32_t adler32(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint32_t modulus = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : bytes) {
        a = (a + byte) % modulus;
        b = (b + a) % modulus;
    }
    return (b << 16) | a;
}

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(base64_alphabet.size() == 64);

// Base64 bytes per kitty graphics chunk, the most the protocol allows.
constexpr std::size_t kitty_chunk_bytes = 4096;
static_assert(kitty_chunk_bytes % 4 == 0);

}  // namespace

std::string sixel_screen(const Framebuffer& framebuffer, int scale) {
    assert(scale >= 1 && scale <= largest_image_scale);
    const int width_px = screen_width_px * scale;
    const int height_px = screen_height_px * scale;
    std::string out = "\x1b[H";
    // P2 = 1: pixels that no colour sets keep what is under them (every pixel here is set).
    out += "\x1bP0;1;0q\"1;1;";
    out += std::to_string(width_px);
    out.push_back(';');
    out += std::to_string(height_px);
    for (int colour = 0; colour < platform::colour_count; ++colour) {
        const platform::PaletteEntry entry = platform::standard_palette[static_cast<std::size_t>(colour)];
        // Appended piece by piece: a chain of temporaries here gives GCC 12 at -O3 a false
        // overlap warning in its inlined copies (-Wrestrict).
        out.push_back('#');
        out += std::to_string(colour);
        out += ";2;";
        out += std::to_string(sixel_level(entry.red));
        out.push_back(';');
        out += std::to_string(sixel_level(entry.green));
        out.push_back(';');
        out += std::to_string(sixel_level(entry.blue));
    }

    // Each band: the sixel values of every screen column for each colour; a value covers
    // `scale` columns of the image, so a run on the screen is `scale` times as long in it.
    // On the heap: 10 KiB is too much for a frame that a small stack must still hold.
    std::vector<std::uint8_t> values(static_cast<std::size_t>(platform::colour_count) * screen_width_px);
    const auto values_of = [&](std::size_t colour) { return values.data() + colour * screen_width_px; };
    const int bands = (height_px + sixel_band_rows - 1) / sixel_band_rows;
    for (int band = 0; band < bands; ++band) {
        std::fill(values.begin(), values.end(), std::uint8_t{0});
        std::array<bool, platform::colour_count> used{};
        for (int bit = 0; bit < sixel_band_rows; ++bit) {
            const int y = band * sixel_band_rows + bit;
            if (y >= height_px) break;
            const std::uint8_t* line = &framebuffer.pixels()[static_cast<std::size_t>(y / scale) * screen_width_px];
            for (int x = 0; x < screen_width_px; ++x) {
                const std::size_t colour = line[x] & 0x0FU;
                values_of(colour)[x] |= static_cast<std::uint8_t>(1U << bit);
                used[colour] = true;
            }
        }
        if (band > 0) out.push_back('-');  // next band, first column
        bool first_colour = true;
        for (std::size_t colour = 0; colour < platform::colour_count; ++colour) {
            if (!used[colour]) continue;
            if (!first_colour) out.push_back('$');  // back to the band's first column
            first_colour = false;
            out.push_back('#');
            out += std::to_string(colour);
            const std::uint8_t* row = values_of(colour);
            // Trailing columns without this colour are left out.
            int end = screen_width_px;
            while (end > 0 && row[static_cast<std::size_t>(end - 1)] == 0) --end;
            for (int x = 0; x < end;) {
                int next = x + 1;
                while (next < end && row[static_cast<std::size_t>(next)] == row[static_cast<std::size_t>(x)]) ++next;
                append_sixel_run(out, static_cast<char>(sixel_zero + row[static_cast<std::size_t>(x)]),
                                 (next - x) * scale);
                x = next;
            }
        }
    }
    out += "\x1b\\";
    return out;
}

std::vector<std::uint8_t> screen_rgb(const Framebuffer& framebuffer, int scale) {
    assert(scale >= 1 && scale <= largest_image_scale);
    const auto width_px = static_cast<std::size_t>(screen_width_px) * static_cast<std::size_t>(scale);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(width_px * static_cast<std::size_t>(screen_height_px) * static_cast<std::size_t>(scale) * 3);
    std::vector<std::uint8_t> line;
    line.reserve(width_px * 3);
    for (int y = 0; y < screen_height_px; ++y) {
        line.clear();
        for (int x = 0; x < screen_width_px; ++x) {
            const platform::PaletteEntry entry = platform::standard_palette[framebuffer.pixel(x, y) & 0x0FU];
            for (int i = 0; i < scale; ++i) {
                line.push_back(platform::channel_8bit(entry.red));
                line.push_back(platform::channel_8bit(entry.green));
                line.push_back(platform::channel_8bit(entry.blue));
            }
        }
        for (int i = 0; i < scale; ++i) rgb.insert(rgb.end(), line.begin(), line.end());
    }
    return rgb;
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& bytes, std::size_t row_bytes) {
    std::vector<std::uint8_t> out{0x78, 0x01};  // deflate, 32 KiB window, no dictionary
    BitWriter writer(out);
    writer.bits(1, 1);  // the final block
    writer.bits(1, 2);  // with the fixed codes

    const std::array<std::size_t, 2> distances{{3, row_bytes}};
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        int best_length = 0;
        std::size_t best_distance = 0;
        for (const std::size_t distance : distances) {
            if (distance == 0 || distance > i || distance > max_distance || best_length == max_match) continue;
            const std::size_t limit = std::min<std::size_t>(max_match, n - i);
            const auto here = bytes.begin() + static_cast<std::ptrdiff_t>(i);
            const auto back = here - static_cast<std::ptrdiff_t>(distance);
            const auto length = static_cast<std::size_t>(
                std::mismatch(here, here + static_cast<std::ptrdiff_t>(limit), back).first - here);
            if (static_cast<int>(length) > best_length) {
                best_length = static_cast<int>(length);
                best_distance = distance;
            }
        }
        if (best_length >= min_match) {
            write_match(writer, best_length, best_distance);
            i += static_cast<std::size_t>(best_length);
        } else {
            write_fixed_symbol(writer, bytes[i]);
            ++i;
        }
    }
    write_fixed_symbol(writer, 256);  // end of block
    writer.flush();

    const std::uint32_t check = adler32(bytes);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (left > 1) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(base64_alphabet[(group >> 18) & 63U]);
        out.push_back(base64_alphabet[(group >> 12) & 63U]);
        out.push_back(left > 1 ? base64_alphabet[(group >> 6) & 63U] : '=');
        out.push_back(left > 2 ? base64_alphabet[group & 63U] : '=');
    }
    return out;
}

std::string kitty_screen(const Framebuffer& framebuffer, int scale, std::uint32_t image_id) {
    assert(scale >= 1 && scale <= largest_image_scale && image_id >= 1);
    const int width_px = screen_width_px * scale;
    const int height_px = screen_height_px * scale;
    const std::vector<std::uint8_t> compressed =
        zlib_compress(screen_rgb(framebuffer, scale), static_cast<std::size_t>(width_px) * 3);
    const std::string payload =
        base64(std::string_view(reinterpret_cast<const char*>(compressed.data()), compressed.size()));

    std::string out = "\x1b[H";
    for (std::size_t at = 0; at < payload.size(); at += kitty_chunk_bytes) {
        const bool last = at + kitty_chunk_bytes >= payload.size();
        out += "\x1b_G";
        if (at == 0) {
            out += "a=T,f=24,o=z,s=" + std::to_string(width_px) + ",v=" + std::to_string(height_px) +
                   ",i=" + std::to_string(image_id) + ",p=1,C=1,";
        }
        // Replies are suppressed on every chunk, as terminals that answer each chunk need.
        out += last ? "q=2,m=0;" : "q=2,m=1;";
        out.append(payload, at, kitty_chunk_bytes);
        out += "\x1b\\";
    }
    return out;
}

std::string kitty_delete(std::uint32_t image_id) {
    return "\x1b_Ga=d,d=I,i=" + std::to_string(image_id) + ",q=2\x1b\\";
}

}  // namespace quelfar::host
