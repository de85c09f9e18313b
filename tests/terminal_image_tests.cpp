// The screen as one image for a terminal: the sixel image decoded by libsixel's decoder, the
// kitty graphics image taken apart and its PNG read by libpng, both compared with the framebuffer
// pixel for pixel.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/common/base64.hpp"
#include "host/terminal/kitty_image.hpp"
#include "host/terminal/sixel_image.hpp"
#include "host/terminal/terminal_image.hpp"
#include "image/lesson_screen.hpp"
#include "image/png_image.hpp"
#include "platform/machine.hpp"
#include "platform/screen.hpp"
#include "tests/support/base64.hpp"
#include "tests/support/png_bytes.hpp"
#include "tests/support/screen_rgb.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;

// The lesson's screen as it stands at its key wait.
Framebuffer lesson_screen() {
    EXPECT_TRUE(image::run_lesson_to_key_wait().waiting);
    return platform::machine().framebuffer;
}

// Every colour in runs of every length from 1 to 16, in rows whose pattern shifts, so that bands,
// runs, repeats and every colour register are all used.
Framebuffer colour_runs_screen() {
    Framebuffer fb;
    for (int y = 0; y < platform::screen_height_px; ++y) {
        int x = 0;
        for (int run = 0; x < platform::screen_width_px; ++run) {
            const int length = 1 + (run + y / 7) % 16;
            const auto colour = static_cast<std::uint8_t>((run * 5 + y) % 16);
            for (int i = 0; i < length && x < platform::screen_width_px; ++i) fb.set_pixel(x++, y, colour);
        }
    }
    return fb;
}

struct Screen {
    const char* name;
    Framebuffer (*make)();
};
// Bands of eight rows: three rows of one pattern, a black row, the same three rows again, a black
// row; the pattern changes from band to band. A row the same as one a black row before it, but not
// as the row just above, shows whether rows are compared with the row just above.
Framebuffer repeated_rows_screen() {
    Framebuffer fb;
    for (int y = 0; y < platform::screen_height_px; ++y) {
        if (y % 4 == 3) continue;
        const int band = y / 8;
        for (int x = 0; x < platform::screen_width_px; ++x)
            fb.set_pixel(x, y, static_cast<std::uint8_t>((x / (1 + band % 5) + band) % 16));
    }
    return fb;
}

const Screen screens[] = {
    {"the lesson", &lesson_screen}, {"colour runs", &colour_runs_screen}, {"repeated rows", &repeated_rows_screen}};

// Whether `picture` is `fb` at `scale`: each pixel in the colour of its screen pixel, within
// `tolerance` in each channel.
::testing::AssertionResult shows_screen(const image::RgbImage& picture, const Framebuffer& fb, int scale,
                                        int tolerance) {
    if (picture.width_px != 640 * scale || picture.height_px != 480 * scale) {
        return ::testing::AssertionFailure() << "picture is " << picture.width_px << " x " << picture.height_px;
    }
    for (int y = 0; y < picture.height_px; ++y) {
        for (int x = 0; x < picture.width_px; ++x) {
            const auto [colour, distance] = image::nearest_colour(picture.at(x, y));
            const int want = fb.pixel(x / scale, y / scale);
            if (colour != want || distance > tolerance) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") shows colour " << colour
                                                     << " (off by " << distance << "), want " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::filesystem::path scratch_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("quelfar-image-" + std::to_string(::getpid()) + "-" + name);
}

// The picture that libsixel's sixel2png decodes from `sixel`, or nothing (and why in `error`).
std::optional<image::RgbImage> decode_sixel(const std::string& sixel, std::string& error) {
    const std::filesystem::path in = scratch_path("in.six");
    const std::filesystem::path out = scratch_path("out.png");
    std::ofstream(in, std::ios::binary) << sixel;
    const std::string command = "sixel2png -i '" + in.string() + "' -o '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::filesystem::remove(in);
    if (status != 0) {
        error = "sixel2png failed with status " + std::to_string(status);
        return std::nullopt;
    }
    std::optional<image::RgbImage> picture = image::read_png(out, error);
    std::filesystem::remove(out);
    return picture;
}

bool have_sixel2png() { return std::system("command -v sixel2png > /dev/null 2>&1") == 0; }

// --- sixel

TEST(SixelImage, LibsixelDecodesItToTheScreenPixelForPixelAtScales1And2) {
    if (!have_sixel2png()) GTEST_SKIP() << "sixel2png is missing: apt-get install libsixel-bin";
    for (const Screen& screen : screens) {
        const Framebuffer fb = screen.make();
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << screen.name << " at scale " << scale);
            // Given the screen as a sixel image
            const std::string sixel = host::sixel_screen(fb, scale);
            // When libsixel decodes it
            std::string error;
            const std::optional<image::RgbImage> picture = decode_sixel(sixel, error);
            ASSERT_TRUE(picture) << error;
            // Then every pixel has its screen pixel's colour, as near as the 0-100 levels of sixel
            // colours come to the palette's (a level off by at most 1 in 8 bits)
            EXPECT_TRUE(shows_screen(*picture, fb, scale, 1));
        }
    }
}

TEST(SixelImage, ItStartsAtTheTopLeftCellWithRasterAttributesAndTheStandardPalette) {
    const std::string sixel = host::sixel_screen(Framebuffer{}, 2);
    EXPECT_EQ(sixel.rfind("\x1b[H\x1bP", 0), 0U);
    EXPECT_NE(sixel.find("q\"1;1;1280;960"), std::string::npos);
    // Colour 6, brown (42, 21, 0), and 9, light blue (21, 21, 63), on the 0-100 scale
    EXPECT_NE(sixel.find("#6;2;67;33;0"), std::string::npos);
    EXPECT_NE(sixel.find("#9;2;33;33;100"), std::string::npos);
    EXPECT_EQ(sixel.substr(sixel.size() - 2), "\x1b\\");
    // A black screen: each of its 160 bands one run of 1280 full sixels in colour 0
    std::size_t runs = 0;
    for (std::size_t at = sixel.find("#0!1280~"); at != std::string::npos; at = sixel.find("#0!1280~", at + 1)) ++runs;
    EXPECT_EQ(runs, 160U);
}

// --- kitty graphics

struct KittyChunk {
    std::map<std::string, std::string> control;
    std::string payload;
};

// The APC G strings of `bytes` after the leading cursor move, taken apart.
std::vector<KittyChunk> kitty_chunks(const std::string& bytes) {
    std::vector<KittyChunk> chunks;
    std::size_t at = bytes.find("\x1b_G");
    while (at != std::string::npos) {
        const std::size_t end = bytes.find("\x1b\\", at);
        if (end == std::string::npos) break;
        const std::string body = bytes.substr(at + 3, end - at - 3);
        const std::size_t semicolon = body.find(';');
        KittyChunk chunk;
        const std::string control = body.substr(0, semicolon);
        for (std::size_t p = 0; p <= control.size();) {
            const std::size_t comma = std::min(control.find(',', p), control.size());
            const std::string pair = control.substr(p, comma - p);
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos) chunk.control[pair.substr(0, equals)] = pair.substr(equals + 1);
            p = comma + 1;
        }
        if (semicolon != std::string::npos) chunk.payload = body.substr(semicolon + 1);
        chunks.push_back(chunk);
        at = bytes.find("\x1b_G", end);
    }
    return chunks;
}

// `compressed` inflated by zlib into exactly `size` bytes, or nothing.
std::optional<std::vector<std::uint8_t>> inflate_exactly(const std::vector<std::uint8_t>& compressed,
                                                         std::size_t size) {
    std::vector<std::uint8_t> out(size + 1);
    uLongf out_size = out.size();
    if (::uncompress(out.data(), &out_size, compressed.data(), compressed.size()) != Z_OK) return std::nullopt;
    if (out_size != size) return std::nullopt;
    out.resize(size);
    return out;
}

TEST(KittyImage, ItsChunksCarryTheScreenAsAPngAtEveryScale) {
    for (const Screen& screen : screens) {
        const Framebuffer fb = screen.make();
        for (int scale = 1; scale <= host::largest_image_scale; ++scale) {
            SCOPED_TRACE(::testing::Message() << screen.name << " at scale " << scale);
            // Given the screen as a kitty image
            const std::string bytes = host::kitty_screen(fb, scale, 77);
            ASSERT_EQ(bytes.rfind("\x1b[H\x1b_G", 0), 0U);
            const std::vector<KittyChunk> chunks = kitty_chunks(bytes);
            ASSERT_FALSE(chunks.empty());
            // Then the first chunk says what the image is; every chunk is at most 4096 base64
            // bytes and says whether more follow, and none asks for a reply
            const auto& first = chunks.front().control;
            EXPECT_EQ(first.at("a"), "T");
            EXPECT_EQ(first.at("f"), "100");
            EXPECT_EQ(first.at("i"), "77");
            EXPECT_EQ(first.at("p"), "1");
            EXPECT_EQ(first.at("C"), "1");
            std::string payload;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_LE(chunks[i].payload.size(), 4096U);
                EXPECT_EQ(chunks[i].payload.size() % 4, 0U);
                EXPECT_EQ(chunks[i].control.at("m"), i + 1 < chunks.size() ? "1" : "0");
                EXPECT_EQ(chunks[i].control.at("q"), "2");
                if (i > 0) {
                    EXPECT_EQ(chunks[i].control.size(), 2U) << "chunk " << i;
                }
                payload += chunks[i].payload;
            }
            // And nothing comes after the last chunk
            EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1b\\");
            // And the payload, decoded and read by libpng (every CRC-32 and the Adler-32
            // checked), is the screen's pixels exactly
            const std::optional<std::vector<std::uint8_t>> png = from_base64(payload);
            ASSERT_TRUE(png);
            EXPECT_EQ(*png, host::screen_png(fb, scale));
            std::string error;
            const std::optional<image::RgbImage> picture = read_png_bytes(*png, error);
            ASSERT_TRUE(picture) << error;
            EXPECT_TRUE(shows_screen(*picture, fb, scale, 0));
        }
    }
}

TEST(KittyImage, TheDeleteCommandFreesTheImageOfItsId) {
    EXPECT_EQ(host::kitty_delete(77), "\x1b_Ga=d,d=I,i=77,q=2\x1b\\");
}

// The zlib stream of the PNG file `png`: the data of its IDAT chunks, joined.
std::vector<std::uint8_t> idat_stream(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = static_cast<std::size_t>(png[at]) << 24 |
                                   static_cast<std::size_t>(png[at + 1]) << 16 |
                                   static_cast<std::size_t>(png[at + 2]) << 8 | png[at + 3];
        if (at + 12 + length > png.size()) break;
        if (std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       png.begin() + static_cast<std::ptrdiff_t>(at + 8), "IDAT")) {
            stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    return stream;
}

TEST(ZlibStream, ZlibInflatesItBackForRunsRowsAndNoise) {
    // (the stream comes from the system's zlib, opened at run time: this is the binding's test,
    // through the image that the program makes)
    // Given screens of one long run (black), of rows that repeat the row above, and of noise,
    // whose stream is longer than zlib's window and cannot be shortened
    const Screen binding_screens[] = {
        {"black", [] { return Framebuffer{}; }},
        {"repeated rows", &repeated_rows_screen},
        {"noise",
         [] {
             Framebuffer fb;
             std::mt19937 random(15);
             for (int y = 0; y < platform::screen_height_px; ++y) {
                 for (int x = 0; x < platform::screen_width_px; ++x)
                     fb.set_pixel(x, y, static_cast<std::uint8_t>(random() % 16));
             }
             return fb;
         }},
    };
    for (const Screen& screen : binding_screens) {
        const Framebuffer fb = screen.make();
        for (const int scale : {1, 2, host::largest_image_scale}) {
            SCOPED_TRACE(::testing::Message() << screen.name << " at scale " << scale);
            // When the program makes the screen's PNG file
            const std::optional<std::vector<std::uint8_t>> png = host::screen_png(fb, scale);
            ASSERT_TRUE(png) << "no zlib";
            // Then its stream inflates to exactly the image's rows (a filter byte and 4-bit
            // pixels each), and libpng reads the screen back from them
            const auto scale_size = static_cast<std::size_t>(scale);
            const std::size_t row_bytes = 1 + static_cast<std::size_t>(platform::screen_width_px) * scale_size / 2;
            const std::size_t rows = static_cast<std::size_t>(platform::screen_height_px) * scale_size;
            EXPECT_TRUE(inflate_exactly(idat_stream(*png), rows * row_bytes));
            std::string error;
            const std::optional<image::RgbImage> picture = read_png_bytes(*png, error);
            ASSERT_TRUE(picture) << error;
            EXPECT_TRUE(shows_screen(*picture, fb, scale, 0));
        }
    }
}

TEST(Base64, TheStandardsTestVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(to_base64(plain), encoded) << plain;
    EXPECT_EQ(to_base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(KittyImage, ItsPayloadIsWithinATenthOfZlibsBestOnTheSamePixels) {
    // The floor: zlib at level 9 on the same RGB pixels, then base64, as a terminal receives it.
    const Framebuffer fb = lesson_screen();
    for (const int scale : {1, 2}) {
        const std::vector<std::uint8_t> rgb = screen_rgb(fb, scale);
        uLongf floor_size = ::compressBound(rgb.size());
        std::vector<std::uint8_t> floor(floor_size);
        ASSERT_EQ(::compress2(floor.data(), &floor_size, rgb.data(), rgb.size(), 9), Z_OK);
        const std::size_t floor_base64 = (floor_size + 2) / 3 * 4;
        std::size_t payload = 0;
        for (const KittyChunk& chunk : kitty_chunks(host::kitty_screen(fb, scale, 1))) payload += chunk.payload.size();
        ::testing::Test::RecordProperty("kitty_payload_scale_" + std::to_string(scale), static_cast<int>(payload));
        ::testing::Test::RecordProperty("zlib9_base64_scale_" + std::to_string(scale), static_cast<int>(floor_base64));
        EXPECT_LE(payload * 10, floor_base64 * 11)
            << "scale " << scale << ": " << payload << " against " << floor_base64;
    }
}

TEST(TerminalImage, TheLessonsScreenIsSmallEachWay) {
    // The finished screen is mostly black: each image is a small part of its raw pixels.
    const Framebuffer fb = lesson_screen();
    for (const int scale : {1, 2}) {
        const std::size_t raw = screen_rgb(fb, scale).size();
        const std::size_t sixel = host::sixel_screen(fb, scale).size();
        const std::size_t kitty = host::kitty_screen(fb, scale, 1).size();
        ::testing::Test::RecordProperty("sixel_bytes_scale_" + std::to_string(scale), static_cast<int>(sixel));
        ::testing::Test::RecordProperty("kitty_bytes_scale_" + std::to_string(scale), static_cast<int>(kitty));
        EXPECT_LT(sixel * 20, raw) << "scale " << scale;
        EXPECT_LT(kitty * 20, raw) << "scale " << scale;
    }
}

}  // namespace
}  // namespace quelfar::testing
