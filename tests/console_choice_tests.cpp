// The pure decisions of the console's own screen (host/console/console_choice.hpp): whether the
// console shows the picture or leaves the run to the terminal, which mode it sets, and the picture
// drawn into a display's buffer at a whole scale, centred on black.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/console/console_choice.hpp"

namespace quelfar::testing {
namespace {

using host::console::ConsoleFacts;
using host::console::ConsoleWay;
using host::console::ModeSize;
using host::console::OfferedMode;

// The facts of a machine where everything lets the console show the picture through the card.
ConsoleFacts all_there() {
    // The facts not set here, such as card_open_error and framebuffer_device, keep their defaults;
    // the cases that need them set them on a copy.
    ConsoleFacts facts;
    facts.vt = 1;
    facts.active_vt = 1;
    facts.card_exists = true;
    facts.master = true;
    facts.display_found = true;
    return facts;
}

// The cases take facts away from all_there(), some of them several at once, so the table fixes the
// order in which refusals count as well as the answer to each one. Some cases carry on from the f
// of the case before, so moving or inserting one can change the facts of the next.
TEST(ConsoleChoice, TheWayFollowsTheFirstThingThatRefuses) {
    struct Case {
        const char* what;
        ConsoleFacts facts;
        ConsoleWay way;
    };
    std::vector<Case> cases;
    cases.push_back({"everything there", all_there(), ConsoleWay::kms});
    ConsoleFacts f = all_there();
    f.vt.reset();
    cases.push_back({"no VT (a pty, ssh)", f, ConsoleWay::not_a_vt});
    f = all_there();
    f.active_vt = 2;
    cases.push_back({"another VT shows", f, ConsoleWay::not_active});
    f = all_there();
    // 0 matches no VT of the cases, so it gives the same answer as another VT being in front.
    f.active_vt = 0;
    cases.push_back({"the console does not say which VT shows", f, ConsoleWay::not_active});
    f = all_there();
    // A card that could not be opened gives neither master nor a display, so those two go as well;
    // the open error must still decide the answer.
    f.card_open_error = EACCES;
    f.master = false;
    f.display_found = false;
    cases.push_back({"no access to the card", f, ConsoleWay::no_access});
    // Only the error number differs from the case before: ENOENT counts as having no display, not
    // as being refused access.
    f.card_open_error = ENOENT;
    cases.push_back({"the card went as it was opened", f, ConsoleWay::no_display});
    f = all_there();
    // Both facts are missing here, and the answer must name the master, which therefore comes
    // before the display.
    f.master = false;
    f.display_found = false;
    cases.push_back({"another program is master", f, ConsoleWay::master_held});
    f = all_there();
    f.display_found = false;
    cases.push_back({"no connector shows", f, ConsoleWay::no_display});
    f = all_there();
    f.card_exists = false;
    f.master = false;
    f.display_found = false;
    f.framebuffer_device = true;
    cases.push_back({"no card, /dev/fb0", f, ConsoleWay::fbdev});
    f.framebuffer_device = false;
    cases.push_back({"no card, no /dev/fb0", f, ConsoleWay::no_display});
    f = all_there();
    // The framebuffer device is only a fallback: with a usable card its presence must change
    // nothing.
    f.framebuffer_device = true;
    cases.push_back({"a card and /dev/fb0: the card", f, ConsoleWay::kms});
    f = all_there();
    f.vt.reset();
    f.card_open_error = EACCES;
    cases.push_back({"no VT comes before no access", f, ConsoleWay::not_a_vt});
    for (const Case& c : cases) EXPECT_EQ(host::console::console_way(c.facts), c.way) << c.what;
}

TEST(ConsoleChoice, The640x480ModeFirstThenTheModeInForce) {
    struct Case {
        const char* what;
        std::vector<OfferedMode> offered;
        std::optional<ModeSize> current;
        // An index into `offered`, or nullopt when there is nothing to choose from.
        std::optional<std::size_t> chosen;
    };
    const OfferedMode vga{{640, 480}};
    const OfferedMode full_hd_preferred{{1920, 1080}, true};
    const OfferedMode wxga{{1280, 800}};
    const OfferedMode hd{{1280, 720}};
    // Each list puts the expected mode where a weaker rule would pick another. In the first, 640 x
    // 480 at index 2 must win over the preferred mode at index 0 and the mode in force at index 1.
    // In the last, a mode in force does not help when none is offered.
    const Case cases[] = {
        {"640 x 480 among others", {full_hd_preferred, wxga, vga, hd}, ModeSize{1280, 800}, 2},
        {"the first of two at 640 x 480", {wxga, vga, vga}, std::nullopt, 1},
        {"no 640 x 480: the mode in force", {full_hd_preferred, wxga, hd}, ModeSize{1280, 720}, 2},
        {"the mode in force not offered: the preferred", {wxga, full_hd_preferred, hd}, ModeSize{800, 600}, 1},
        {"no mode in force: the preferred", {wxga, full_hd_preferred}, std::nullopt, 1},
        {"none preferred: the first", {wxga, hd}, std::nullopt, 0},
        {"none offered", {}, ModeSize{640, 480}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(host::console::choose_mode(c.offered, c.current), c.chosen) << c.what;
}

TEST(ConsoleChoice, ThePaletteAsTheDisplaysPixels) {
    const auto colours = host::console::xrgb_palette(platform::standard_palette);
    EXPECT_EQ(colours[0], 0x000000U);
    EXPECT_EQ(colours[1], 0x0000AAU);   // blue in the low byte
    // Red, green and blue all differ here, so an exchange of any two bytes would show: red and
    // blue swapped would give 0x0055AA.
    EXPECT_EQ(colours[6], 0xAA5500U);   // brown
    EXPECT_EQ(colours[12], 0xFF5555U);  // light red
    EXPECT_EQ(colours[15], 0xFFFFFFU);
}

// A framebuffer with its four corners and one pixel inside in colours of their own.
platform::Framebuffer marked_screen() {
    platform::Framebuffer screen;
    // Each corner has a different colour, so a mirrored or turned picture fails the corner checks.
    screen.set_pixel(0, 0, 15);
    screen.set_pixel(639, 0, 12);
    screen.set_pixel(0, 479, 10);
    screen.set_pixel(639, 479, 9);
    // Lies within the top left 320 x 240 too, so the test with the small buffer can look for it.
    screen.set_pixel(100, 200, 14);
    return screen;
}

// A buffer of `width` x `height` pixels whose rows are `pad` pixels longer than the picture,
// every pixel a colour that nothing draws.
struct Buffer {
    int width;
    int height;
    int pad;
    std::vector<std::uint32_t> pixels;
    Buffer(int w, int h, int p)
        : width(w), height(h), pad(p), pixels(static_cast<std::size_t>((w + p) * h), 0xDEADBEEFU) {}
    // Rows are width + pad long, so x may run into the padding: with 1920 and 16, x = 1920 is the
    // first padding pixel and x = 1936 would already be the next row. Nothing checks the range.
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width + pad) +
                      static_cast<std::size_t>(x)];
    }
    void draw(const platform::Framebuffer& screen) {
        // The row length is passed in bytes and includes the padding: (1920 + 16) * 4 = 7744 for
        // the wide buffer.
        host::console::draw_picture(screen, host::console::xrgb_palette(platform::standard_palette), pixels.data(),
                                    width, height, static_cast<std::size_t>(width + pad) * sizeof(std::uint32_t));
    }
};

TEST(ConsoleChoice, ThePictureAtTheLargestWholeScaleCentredOnBlack) {
    const auto colours = host::console::xrgb_palette(platform::standard_palette);
    // 1920 x 1080: 2x, 1280 x 960 at (320, 60).
    Buffer buffer(1920, 1080, 16);
    buffer.draw(marked_screen());
    // The width would allow 3 (1920 / 640) but the height only 2 (1080 / 480), so the smaller
    // counts. The margins are (1920 - 1280) / 2 = 320 and (1080 - 960) / 2 = 60.
    const int scale = 2;
    const int left = 320;
    const int top = 60;
    // d runs over the 2 x 2 block that one screen pixel becomes: 0 to 3 give (0, 0), (1, 0), (0,
    // 1) and (1, 1).
    for (int d = 0; d < scale * scale; ++d) {
        const int dx = d % scale;
        const int dy = d / scale;
        EXPECT_EQ(buffer.at(left + dx, top + dy), colours[15]);
        EXPECT_EQ(buffer.at(left + 639 * scale + dx, top + dy), colours[12]);
        EXPECT_EQ(buffer.at(left + dx, top + 479 * scale + dy), colours[10]);
        EXPECT_EQ(buffer.at(left + 639 * scale + dx, top + 479 * scale + dy), colours[9]);
        EXPECT_EQ(buffer.at(left + 100 * scale + dx, top + 200 * scale + dy), colours[14]);
    }
    // The first column after the corner's block: the corner must not spread beyond two pixels.
    EXPECT_EQ(buffer.at(left + 2, top), colours[0]);
    // Black all round, up to the buffer's edges; the rows' padding untouched.
    int not_black_outside = 0;
    // Counted and checked once at the end, so a failure gives one message instead of one for each
    // of some two million pixels.
    int padding_written = 0;
    for (int y = 0; y < buffer.height; ++y) {
        for (int x = 0; x < buffer.width + buffer.pad; ++x) {
            const std::uint32_t pixel = buffer.at(x, y);
            // Must come before the test for the margins: padding also lies right of the picture,
            // and its untouched filler is not 0, so it would count as not black.
            if (x >= buffer.width) {
                if (pixel != 0xDEADBEEFU) ++padding_written;
            } else if ((x < left || x >= left + 640 * scale || y < top || y >= top + 480 * scale) && pixel != 0) {
                ++not_black_outside;
            }
        }
    }
    EXPECT_EQ(not_black_outside, 0);
    EXPECT_EQ(padding_written, 0);
}

TEST(ConsoleChoice, ABufferSmallerThanTheScreenShowsItsTopLeftPart) {
    const auto colours = host::console::xrgb_palette(platform::standard_palette);
    Buffer buffer(320, 240, 0);
    platform::Framebuffer screen = marked_screen();
    // The last pixel that fits in the buffer. It proves that the picture is shown pixel for pixel
    // from (0, 0), neither shrunk nor centred.
    screen.set_pixel(319, 239, 13);
    buffer.draw(screen);
    EXPECT_EQ(buffer.at(0, 0), colours[15]);
    EXPECT_EQ(buffer.at(319, 239), colours[13]);
    EXPECT_EQ(buffer.at(100, 200), colours[14]);
    EXPECT_EQ(buffer.at(1, 0), colours[0]);
}

// Rows nothing was drawn on since a clear hold the cleared colour, whichever it was; a row drawn on
// shows what was drawn, at each scale.
TEST(ConsoleChoice, RowsNeverDrawnOnShowTheClearedColour) {
    const auto colours = host::console::xrgb_palette(platform::standard_palette);
    struct Case {
        int width;
        int height;
        int scale;
        int left;
        int top;
    };
    // The last size has a scale of 3 in both directions: 1920 x 1440, with margins of 40 and 30.
    for (const Case c : {Case{640, 480, 1, 0, 0}, Case{1920, 1080, 2, 320, 60}, Case{2000, 1500, 3, 40, 30}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        platform::Framebuffer screen;
        // A colour other than 0, so that undrawn rows left black would be noticed.
        screen.clear(1);
        for (int x = 0; x < 640; ++x) screen.set_pixel(x, 300, static_cast<std::uint8_t>(x % 16));
        // Two runs of eight of one colour on a row otherwise of the cleared colour.
        for (int x = 8; x < 24; ++x) screen.set_pixel(x, 200, 4);
        Buffer buffer(c.width, c.height, 0);
        buffer.draw(screen);
        // The top and bottom rows and both neighbours of the drawn row 300, which must not spill
        // over.
        for (const int screen_y : {0, 299, 301, 479}) {
            for (const int screen_x : {0, 1, 320, 639}) {
                EXPECT_EQ(buffer.at(c.left + screen_x * c.scale + c.scale - 1, c.top + screen_y * c.scale), colours[1])
                    << screen_x << ", " << screen_y;
            }
        }
        for (int x = 0; x < 640 * c.scale; ++x) {
            // Reads the lowest line of the row's block, so the repeated lines are covered as well.
            // At scale 3, x = 52 belongs to screen pixel 17, which has colour 1. ASSERT ends the
            // test at the first mismatch.
            ASSERT_EQ(buffer.at(c.left + x, c.top + 300 * c.scale + c.scale - 1), colours[(x / c.scale) % 16])
                << "at " << x;
        }
        // The pixels on either side of both ends of the drawn stretch, 8 to 23.
        for (const auto& [screen_x, colour] : {std::pair{7, 1}, std::pair{8, 4}, std::pair{23, 4}, std::pair{24, 1}}) {
            EXPECT_EQ(buffer.at(c.left + screen_x * c.scale + c.scale - 1, c.top + 200 * c.scale), colours[colour])
                << screen_x;
        }
        // At 640 x 480 there is no margin, and x = -1 would index outside the buffer. Where there
        // is one, it must be black and not the cleared colour.
        if (c.left > 0) {
            EXPECT_EQ(buffer.at(c.left - 1, c.top), 0U);
        }
        if (c.top > 0) {
            EXPECT_EQ(buffer.at(c.left, c.top - 1), 0U);
        }
    }
}

}  // namespace
}  // namespace quelfar::testing
