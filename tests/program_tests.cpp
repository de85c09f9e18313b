// The orderly end and the error report.
#include <gtest/gtest.h>

#include <string>

#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "tests/support/machine_test.hpp"

namespace quelfar::testing {
namespace {

using platform::PcKey;

std::string report_for(std::string_view message, std::string_view where) {
    return "\r\n" + std::string(message) + " in module QUELFAR  at address " + std::string(where) + "\r\n";
}

constexpr std::string_view prompt = "\r\nHit any key to return to system";

class ProgramTest : public MachineTest {};

struct MessageCase {
    int number;
    std::string_view message;
    int status;  // the exit status after the report
};

TEST_F(ProgramTest, ReportWithoutConsoleIsExactlyTheReportAndEndsWithTheErrorsNumber) {
    // clang-format off
    const MessageCase cases[] = {
        {5, "Illegal function call", 5},   {6, "Overflow", 6},            {7, "Out of memory", 7},
        {14, "Out of string space", 14},   {16, "String formula too complex", 16},
        {1, "Unprintable error", 1},       {255, "Unprintable error", 255}, {15, "Unprintable error", 15},
        // numbers that an exit status cannot carry still end as a failure
        {256, "Unprintable error", 255},   {0, "Unprintable error", 255},   {-1, "Unprintable error", 255},
    };
    // clang-format on
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.number);
        host = host::HeadlessHost{};
        host.stdin_console = false;
        start();
        // When the report is written for a failing call at a given location
        const auto status = ending_of([&] { platform::fatal_error(c.number, platform::Location{0x0002, 0x00AB}); });
        // Then standard output receives exactly the report, nothing waits for a key, and the exit
        // status is the error's number
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(host.stdout_text, report_for(c.message, "0002:00AB"));
        EXPECT_EQ(host.key_looks, 0);
    }
}

TEST_F(ProgramTest, LocationShowsTheFamilyAndOrdinalOfTheFailingCall) {
    // Given a display that shows mode 12 and two calls that succeed
    host.stdin_console = false;
    start();
    platform::set_screen_mode({12});
    platform::release_string(platform::char_string(65));
    // When the third call fails
    const auto status = ending_of([] { platform::char_string(256); });
    // Then the report names the text family and the third call, in uppercase hexadecimal
    EXPECT_EQ(status, platform::error_illegal_function_call);
    EXPECT_EQ(host.stdout_text, report_for("Illegal function call", "0003:0003"));
}

TEST_F(ProgramTest, ModeUnavailableReportsOnTheUnchangedTextScreen) {
    // Given a display that cannot show 640 x 480 in 16 colours
    host.graphics = false;
    host.stdin_console = false;
    start();
    // When the lesson's first call selects mode 12
    const auto status = ending_of([] { platform::set_screen_mode({12}); });
    // Then error 5 is reported at the first call and the text screen is never switched or cleared
    EXPECT_EQ(status, platform::error_illegal_function_call);
    EXPECT_EQ(host.stdout_text, report_for("Illegal function call", "0001:0001"));
    EXPECT_EQ(host.graphics_entered, 0);
    EXPECT_EQ(host.text_entered, 0);
    EXPECT_EQ(host.break_checking_restored, 1);
}

TEST_F(ProgramTest, ConsoleOnBothStreamsShowsThePromptEmptiesTheBufferAndAwaitsAKey) {
    // Given both streams on the console, and a key typed before the failure
    host.stdin_console = true;
    host.stdout_console = true;
    host.graphics = false;
    host.type(PcKey::from_character('q'));
    host.type_at_look(PcKey::from_character('z'), 3);
    start();
    // When the report is written
    const auto status = ending_of([] { platform::fatal_error(5, platform::Location{1, 1}); });
    // Then the prompt follows the report, the early key is emptied away, and the program ends only
    // after the key that arrives afterwards, with a line end after it
    EXPECT_EQ(status, platform::error_illegal_function_call);
    EXPECT_EQ(host.stdout_text, report_for("Illegal function call", "0001:0001") + std::string(prompt) + "\r\n");
    EXPECT_EQ(host.key_looks, 3);
    EXPECT_TRUE(host.script.empty());
}

TEST_F(ProgramTest, ThePromptEmptiesEveryEarlyKeyOfAHostThatHandsOverOneKeyALook) {
    // Given three keys typed before the failure, on a host that hands over one key per look
    host.stdin_console = true;
    host.stdout_console = true;
    host.graphics = false;
    host.keys_per_look = 1;
    for (const char c : {'a', 'b', 'c'}) host.type(PcKey::from_character(static_cast<std::uint8_t>(c)));
    host.type_at_look(PcKey::from_character('z'), 8);
    start();
    // When the report is written, then none of the early keys answers the prompt: it ends on the
    // key that arrives at the eighth look
    EXPECT_EQ(ending_of([] {
                  platform::fatal_error(5, platform::Location{1, 1});
              }),
              platform::error_illegal_function_call);
    EXPECT_EQ(host.key_looks, 8);
    EXPECT_TRUE(host.script.empty());
}

TEST_F(ProgramTest, ThePromptEmptiesAHundredEarlyKeysHandedOverOneALook) {
    // Given a hundred keys typed before the failure, one handed over per look
    host.stdin_console = true;
    host.stdout_console = true;
    host.graphics = false;
    host.keys_per_look = 1;
    for (int i = 0; i < 100; ++i) host.type(PcKey::from_character('a'));
    // (the emptying looks 100 times with a key, once without; the wait's first look is the 102nd)
    host.type_at_look(PcKey::from_character('z'), 102);
    start();
    // Then the prompt ends on the key that came after them all
    EXPECT_EQ(ending_of([] {
                  platform::fatal_error(5, platform::Location{1, 1});
              }),
              platform::error_illegal_function_call);
    EXPECT_EQ(host.key_looks, 102);
    EXPECT_TRUE(host.script.empty());
}

TEST_F(ProgramTest, PromptWaitsUntilAKeyComes) {
    host.stdin_console = true;
    host.stdout_console = true;
    host.graphics = false;
    host.empty_looks_allowed = 50;
    start();
    // With no key at all, the prompt keeps waiting: the headless host reports the stall.
    EXPECT_THROW(platform::fatal_error(7, platform::Location{1, 1}), host::HeadlessStall);
    EXPECT_TRUE(host.stdout_text.ends_with(prompt));
}

TEST_F(ProgramTest, NoPromptUnlessBothStreamsAreTheConsole) {
    const bool console_cases[][2] = {{true, false}, {false, true}, {false, false}};
    for (const auto& c : console_cases) {
        SCOPED_TRACE(::testing::Message() << "stdin console " << c[0] << ", stdout console " << c[1]);
        host = host::HeadlessHost{};
        host.stdin_console = c[0];
        host.stdout_console = c[1];
        host.graphics = false;
        start();
        EXPECT_EQ(ending_of([] { platform::fatal_error(6, platform::Location{2, 9}); }), platform::error_overflow);
        EXPECT_EQ(host.stdout_text, report_for("Overflow", "0002:0009"));
        EXPECT_EQ(host.key_looks, 0);
    }
}

TEST_F(ProgramTest, EndProgramPutsBackTheDisplayFoundAtStart) {
    // Given a text screen of 80 x 25 with its cursor at row 7, column 12, and the lesson's mode
    // 12 on it
    host.text = platform::TextScreen{80, 25, 7, 12};
    start();
    const platform::InitialDisplay initial = m().initial_display;
    EXPECT_TRUE(host.break_checking_is_off);
    platform::set_screen_mode({12});
    ASSERT_TRUE(host.showing_graphics);
    // When the program ends in order
    const auto status = ending_of([] { platform::end_program(); });
    // Then the recorded text mode is selected again (which clears it), the cursor is at the top
    // left, break checking is back, nothing was written, and the status is 0
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(host.showing_graphics);
    EXPECT_EQ(host.text_entered, 1);
    EXPECT_EQ(m().display, initial.mode);
    EXPECT_EQ(m().text.row, 1);
    EXPECT_EQ(m().text.column, 1);
    EXPECT_FALSE(host.break_checking_is_off);
    EXPECT_EQ(host.break_checking_restored, 1);
    EXPECT_TRUE(host.stdout_text.empty());
}

TEST_F(ProgramTest, EndWithoutAScreenServiceLeavesTheDisplayAlone) {
    EXPECT_EQ(ending_of([] { platform::end_program(); }), 0);
    EXPECT_EQ(host.text_entered, 0);
    EXPECT_EQ(host.break_checking_restored, 1);
}

TEST_F(ProgramTest, AClosedWindowOrAGoneDisplayIsTheOrderlyEndWithStatusZero) {
    // Given the lesson's mode-12 screen
    platform::set_screen_mode({12});
    // When the host ends the program because its window was closed or its display went away
    const auto status = ending_of([] { platform::end_program(); });
    // Then the display is put back as by the orderly end, and the status is 0, not a failure's
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(host.showing_graphics);
    EXPECT_EQ(host.text_entered, 1);
    EXPECT_EQ(host.break_checking_restored, 1);
}

TEST_F(ProgramTest, ReportOnTheModeTwelveScreenIsClearedAwayByTheEnd) {
    // Given the mode-12 screen and standard output redirected
    host.stdin_console = false;
    start();
    platform::set_screen_mode({12});
    // When a service fails there
    const auto status = ending_of([] { platform::char_string(-1); });
    // Then the report goes to the redirected stream and the display is put back
    EXPECT_EQ(status, platform::error_illegal_function_call);
    EXPECT_EQ(host.stdout_text, report_for("Illegal function call", "0003:0002"));
    EXPECT_EQ(host.text_entered, 1);
    EXPECT_FALSE(host.showing_graphics);
}

}  // namespace
}  // namespace quelfar::testing
