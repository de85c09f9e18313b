// Selecting the screen mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/graph.hpp"
#include "platform/screen_mode.hpp"
#include "platform/text.hpp"
#include "tests/support/machine_test.hpp"

namespace quelfar::testing {
namespace {

using platform::absent;
using platform::Arg;

class ScreenModeTest : public MachineTest {
protected:
    // With standard input off the console, a failing call writes its report and ends without the
    // prompt. No key is scripted in these tests, so a prompt would wait in vain.
    void SetUp() override {
        host.stdin_console = false;
        start();
    }
    // Reads the picture through pixels(), which on a writable framebuffer gives up its record of
    // untouched rows. A test that asks rows_untouched must do so before calling this.
    bool every_pixel_is(std::uint8_t colour) {
        const auto& px = m().framebuffer.pixels();
        return std::all_of(px.begin(), px.end(), [colour](std::uint8_t p) { return p == colour; });
    }
    // Looks for the message anywhere in the output, so the location in the report is not checked
    // here.
    bool reported_illegal_function_call() {
        return host.stdout_text.find("Illegal function call") != std::string::npos;
    }
};

TEST_F(ScreenModeTest, ModeTwelveEstablishesItsWholeState) {
    // Given a framebuffer that holds something from before
    m().framebuffer.set_pixel(5, 5, 9);
    // When mode 12 is selected
    platform::set_screen_mode({12});
    // Then the screen is cleared and every property takes the mode's value
    EXPECT_TRUE(every_pixel_is(0));
    EXPECT_EQ(host.graphics_entered, 1);
    EXPECT_EQ(m().display, (platform::DisplayMode{12, 0, 0, 0, 80, 30}));
    EXPECT_EQ(m().text.row, 1);
    EXPECT_EQ(m().text.column, 1);
    EXPECT_EQ(m().text.window_top, 1);
    EXPECT_EQ(m().text.window_bottom, 29);
    const platform::DrawingState& d = m().drawing;
    EXPECT_EQ(d.viewport.left, 0);
    EXPECT_EQ(d.viewport.top, 0);
    EXPECT_EQ(d.viewport.right, 639);
    EXPECT_EQ(d.viewport.bottom, 479);
    EXPECT_FALSE(d.world_window.on);
    EXPECT_EQ(d.last_point, (platform::PixelPoint{320, 240}));
    EXPECT_EQ(d.line_style, platform::solid_line_style);
    EXPECT_EQ(d.first_point.form, platform::PointSlot::Form::empty);
    EXPECT_EQ(d.second_point.form, platform::PointSlot::Form::empty);
    for (int c = 0; c < platform::colour_count; ++c) {
        EXPECT_EQ(m().palette[c].red, platform::standard_palette[c].red);
        EXPECT_EQ(m().palette[c].green, platform::standard_palette[c].green);
        EXPECT_EQ(m().palette[c].blue, platform::standard_palette[c].blue);
    }
    EXPECT_EQ(m().palette[15].red, 63);
    EXPECT_EQ(m().palette[15].green, 63);
    EXPECT_EQ(m().palette[15].blue, 63);
    EXPECT_TRUE(host.stdout_text.empty());
}

TEST_F(ScreenModeTest, BadArgumentsFailWithErrorFiveAndChangeNothing) {
    // The rows cover three separate limits: the number of arguments, the range 0 to 255, and what
    // mode 12 or this display offers. A value such as page 1 is within the range and still has to
    // fail.
    const std::vector<std::vector<Arg>> cases = {
        {},                         // no argument at all
        {absent},                   // nothing given
        {12, 0, 0, 0, 0},           // more than four
        {256},                      // above 255
        {-1},                       // below 0
        {12, 256},                  // colour switch above 255
        {12, absent, absent, 300},  // visual page above 255
        {12, absent, 1},            // active page 1: mode 12 has page 0 only
        {12, absent, absent, 1},    // visual page 1
        {7},                        // a mode this display does not have
    };
    for (const std::vector<Arg>& args : cases) {
        SCOPED_TRACE(::testing::Message() << "argument count " << args.size());
        // Each failing call ends the program, so every case gets a fresh host and a new start.
        // Otherwise the report of an earlier case would satisfy the search for the message.
        host = host::HeadlessHost{};
        host.stdin_console = false;
        start();
        const auto status = ending_of([&] {
            // A braced list has its length fixed when compiled, so each argument count needs its
            // own call. The default passes exactly five arguments; a longer case would lose the
            // rest.
            switch (args.size()) {
                case 0: platform::set_screen_mode({}); break;
                case 1: platform::set_screen_mode({args[0]}); break;
                case 2: platform::set_screen_mode({args[0], args[1]}); break;
                case 3: platform::set_screen_mode({args[0], args[1], args[2]}); break;
                case 4: platform::set_screen_mode({args[0], args[1], args[2], args[3]}); break;
                default: platform::set_screen_mode({args[0], args[1], args[2], args[3], args[4]}); break;
            }
        });
        EXPECT_EQ(status, status_after("Illegal function call"));
        EXPECT_TRUE(reported_illegal_function_call());
        EXPECT_EQ(host.graphics_entered, 0);
        // Zero here also covers the end of the program: graphics were never entered, so there is
        // no text screen to put back.
        EXPECT_EQ(host.text_entered, 0);
    }
}

TEST_F(ScreenModeTest, SameModeAgainChangesNothingAtAll) {
    // Given mode 12 with a pixel drawn, the cursor moved and a point recorded
    platform::set_screen_mode({12});
    platform::set_first_point(std::int16_t{100}, std::int16_t{200});
    platform::set_second_point(1, 2);
    platform::draw_line(15, -1, 0);
    platform::set_text_cursor(7, absent);
    // When mode 12 is selected again, with or without explicit page 0 or the same switch
    for (const auto& again : {std::vector<Arg>{12}, std::vector<Arg>{12, 0, 0, 0}, std::vector<Arg>{absent, 0}}) {
        if (again.size() == 1) platform::set_screen_mode({again[0]});
        if (again.size() == 2) platform::set_screen_mode({again[0], again[1]});
        if (again.size() == 4) platform::set_screen_mode({again[0], again[1], again[2], again[3]});
    }
    // Then what was drawn stays and no state was reset
    EXPECT_EQ(m().framebuffer.pixel(100, 200), 15);
    EXPECT_EQ(m().framebuffer.pixel(1, 2), 15);
    EXPECT_EQ(m().text.row, 7);
    EXPECT_EQ(m().drawing.last_point, (platform::PixelPoint{1, 2}));
    EXPECT_EQ(host.graphics_entered, 1);
}

TEST_F(ScreenModeTest, ModeTwelveAgainAfterTextClearsWhatWasDrawnWhicheverWayItWasDrawn) {
    struct Case {
        const char* drawn;
        void (*draw)(platform::Framebuffer&);
    };
    const Case cases[] = {
        {"one pixel set", [](platform::Framebuffer& f) { f.set_pixel(639, 479, 9); }},
        {"pixels written in the array, as lines, fills and text do",
         [](platform::Framebuffer& f) { f.drawable_pixels()[320] = 4; }},
        {"the whole screen cleared to another colour", [](platform::Framebuffer& f) { f.clear(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        // Given mode 12 drawn on
        platform::set_screen_mode({12});
        c.draw(m().framebuffer);
        ASSERT_FALSE(every_pixel_is(0));
        // When the text mode and then mode 12 are selected again
        platform::set_screen_mode({0});
        platform::set_screen_mode({12});
        // Then the screen is black again
        EXPECT_TRUE(every_pixel_is(0));
    }
}

TEST_F(ScreenModeTest, OnlyAnotherColourSwitchSkipsTheClearing) {
    platform::set_screen_mode({12});
    m().framebuffer.set_pixel(3, 4, 15);
    // The second argument is the colour switch, which goes from 0 to 1 while the mode stays 12.
    // The display is therefore not entered again and the pixel survives.
    platform::set_screen_mode({12, 1});
    EXPECT_EQ(m().framebuffer.pixel(3, 4), 15);
    EXPECT_EQ(host.graphics_entered, 1);
}

TEST_F(ScreenModeTest, PageOneInModeTwelveFailsAndKeepsThePreviousMode) {
    platform::set_screen_mode({12});
    m().framebuffer.set_pixel(10, 10, 15);
    // The absent second argument leaves the colour switch alone, so the active page is the only
    // thing to reject.
    const auto status = ending_of([] { platform::set_screen_mode({12, absent, 1}); });
    EXPECT_EQ(status, status_after("Illegal function call"));
    EXPECT_TRUE(reported_illegal_function_call());
    // The report is written on the mode-12 screen that stayed; the end then puts the text back.
    EXPECT_EQ(host.graphics_entered, 1);
    // One, where the bad arguments from the text screen gave zero: graphics were showing when the
    // program ended, so the end had a text screen to put back.
    EXPECT_EQ(host.text_entered, 1);
}

TEST_F(ScreenModeTest, UnavailableDisplayFailsBeforeAnythingChanges) {
    host = host::HeadlessHost{};
    host.stdin_console = false;
    // Set before start(), so the program never meets a display that can show graphics.
    host.graphics = false;
    start();
    // Taken after start(), so that whatever starting does to the framebuffer is not counted
    // against the failing call.
    const std::uint64_t generation = m().framebuffer.generation();
    const auto status = ending_of([] { platform::set_screen_mode({12}); });
    EXPECT_EQ(status, status_after("Illegal function call"));
    EXPECT_TRUE(reported_illegal_function_call());
    EXPECT_EQ(host.graphics_entered, 0);
    // An equal generation shows that the refused call left the framebuffer alone, even if a clear
    // would have given the same black pixels.
    EXPECT_EQ(m().framebuffer.generation(), generation);
}

TEST_F(ScreenModeTest, TextModeAgainPutsTheTextScreenBack) {
    platform::set_screen_mode({12});
    platform::set_screen_mode({0});
    EXPECT_EQ(host.text_entered, 1);
    EXPECT_FALSE(host.showing_graphics);
    EXPECT_EQ(m().display.mode, 0);
    // Mode 12 has 30 text rows, so 25 shows that its text grid went with it.
    EXPECT_EQ(m().display.text_rows, 25);
}

}  // namespace
}  // namespace quelfar::testing
