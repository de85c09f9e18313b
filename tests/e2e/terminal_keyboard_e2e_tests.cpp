// The built program on a pseudo-terminal whose emulator has the progressive keyboard protocol
// (libvterm, with the protocol played by the test's terminal): the flags pushed on the program's
// screen while it waits, the keys in the protocol's form ending the wait as their legacy forms
// do, and the flags popped on every way out, stops included.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/posix/ending_signals.hpp"
#include "host/terminal/terminal_host.hpp"
#include "platform/keyboard.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"

namespace quelfar::testing {
namespace {

constexpr int start_timeout_ms = 5000;
constexpr int end_timeout_ms = 3000;
constexpr bool normal_screen = false;
constexpr bool alternate_screen = true;

PtyOptions with_protocol(PtyOptions options = {}) {
    options.keyboard_protocol = true;
    return options;
}

bool shows_prompt(PtySession& s) {
    return s.screen().alternate_screen() && s.screen().row_text(13) == "PRESS ANY KEY TO CONTINUE";
}

// Waits for the finished screen with the flags pushed, on the alternate screen only. (The first
// frame does not wait for the terminal's answer: the flags are pushed when the answer is in,
// which may be just after it.)
::testing::AssertionResult waits_with_flags_pushed(PtySession& s) {
    const auto pushed = [&] { return s.screen().keyboard_flags(alternate_screen) == 1; };
    if (!s.wait_until([&] { return (shows_prompt(s) && pushed()) || s.end().has_value(); }, start_timeout_ms) ||
        !shows_prompt(s)) {
        return ::testing::AssertionFailure() << "no key wait on the screen (ended: " << s.end().has_value()
                                             << ", flags " << s.screen().keyboard_flags(alternate_screen) << ")";
    }
    if (s.screen().keyboard_flags(alternate_screen) != 1 || s.screen().keyboard_stack_depth(alternate_screen) != 1) {
        return ::testing::AssertionFailure()
               << "flags on the alternate screen " << s.screen().keyboard_flags(alternate_screen) << ", stack depth "
               << s.screen().keyboard_stack_depth(alternate_screen);
    }
    if (s.screen().keyboard_stack_depth(normal_screen) != 0) {
        return ::testing::AssertionFailure() << "flags pushed on the normal screen";
    }
    return ::testing::AssertionSuccess();
}

// The terminal back in its legacy mode: nothing left pushed on either screen.
void expect_flags_popped(PtySession& s) {
    EXPECT_EQ(s.screen().keyboard_stack_depth(alternate_screen), 0U);
    EXPECT_EQ(s.screen().keyboard_stack_depth(normal_screen), 0U);
    EXPECT_EQ(s.screen().keyboard_flags(normal_screen), 0);
}

TEST(TerminalKeyboardProtocol, EachKeyThatGivesAStringEndsTheWaitInTheProtocolsFormAndTheFlagsArePopped) {
    struct Case {
        const char* key;
        std::string bytes;  // as a terminal sends it with "disambiguate escape codes"
    };
    // clang-format off
    const Case cases[] = {
        {"a", "a"},                 {"Enter", "\r"},           {"Esc", "\x1b[27u"},      {"Ctrl-C", "\x1b[99;5u"},
        {"Ctrl-Z", "\x1b[122;5u"},  {"F1", "\x1b[P"},          {"Up", "\x1b[A"},         {"Alt-X", "\x1b[120;3u"},
        {"Esc with Caps Lock", "\x1b[27;65u"},                 {"keypad Enter", "\x1b[57414u"},
        {"euro sign", "\xe2\x82\xac"}, {"CJK ideograph", "\xe6\x97\xa5"}, {"emoji", "\xf0\x9f\x98\x80"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        PtySession s(with_protocol());
        ASSERT_TRUE(waits_with_flags_pushed(s));
        s.send(c.bytes);
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
        expect_flags_popped(s);
        EXPECT_EQ(s.screen().keyboard_pushes(), 1);
    }
}

TEST(TerminalKeyboardProtocol, KeysThatGiveNoStringDoNotEndTheWait) {
    struct Case {
        const char* key;
        std::string bytes;
    };
    const Case cases[] = {{"Alt-Enter", "\x1b[13;3u"},
                          {"Ctrl-Up", "\x1b[1;5A"},
                          {"Shift alone", "\x1b[57441u"},
                          {"a release", "\x1b[97;5:3u"},
                          {"unknown sequence", "\x1b[99~"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Given the lesson waiting, with a shell that reads a line after it
        PtyOptions options = with_protocol();
        options.child_main = in_dash("\"$0\"; read line; printf '[%s]' \"$line\"");
        PtySession s(options);
        ASSERT_TRUE(waits_with_flags_pushed(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        // When the key is typed, the program reads it and sleeps again in its wait, on its screen
        s.send(c.bytes);
        ASSERT_TRUE(s.wait_settled(end_timeout_ms, *program)) << "the program did not go back to its wait";
        EXPECT_FALSE(s.end().has_value());
        EXPECT_TRUE(shows_prompt(s));
        // And Esc afterwards ends it: "b" is the shell's line
        s.send("\x1b[27ub\r");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
        expect_flags_popped(s);
    }
}

TEST(TerminalKeyboardProtocol, KeysTypedAfterEscInTheProtocolsFormStayForWhatRunsNext) {
    struct Case {
        const char* key;
        std::string typed;  // the key, then "b" and Enter, all at once
    };
    const Case cases[] = {{"Esc", "\x1b[27ub\r"}, {"Ctrl-C", "\x1b[99;5ub\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Given the lesson waiting, with a shell that reads a line after it
        PtyOptions options = with_protocol();
        options.child_main = in_dash("\"$0\"; read line; printf '[%s]' \"$line\"");
        PtySession s(options);
        ASSERT_TRUE(waits_with_flags_pushed(s));
        // When the key, "b" and Enter are typed together
        s.send(c.typed);
        // Then the key ends the lesson, read to its last byte and no further, and the shell
        // reads the rest as its line
        expect_exit_zero(s.wait_end(end_timeout_ms));
        EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
        expect_flags_popped(s);
    }
}

TEST(TerminalKeyboardProtocol, ATerminalWithoutItIsNotAskedToPushAnything) {
    PtySession s;
    // (asleep in the key wait: past the answer, after which a push would have gone out)
    ASSERT_TRUE(s.wait_until([&] { return shows_prompt(s) && asleep_without_deadline(s.pid()); }, start_timeout_ms));
    EXPECT_EQ(s.output().find("\x1b[>"), std::string::npos);
    // A lone ESC is still Esc there, after its settle
    s.send("\x1b");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    EXPECT_EQ(s.output().find("\x1b[<u"), std::string::npos);
}

TEST(TerminalKeyboardProtocol, TheErrorReportIsAnsweredByEscInTheProtocolsFormAndTheFlagsPopped) {
    PtyOptions options = with_protocol();
    options.child_main = [] {
        platform::Host* terminal = host::open_terminal_host();
        if (terminal == nullptr) return 99;
        platform::prepare_platform(*terminal);
        platform::set_screen_mode({platform::Arg{12}});
        platform::fatal_error(platform::error_illegal_function_call, platform::Location{1, 2});
    };
    PtySession s(options);
    ASSERT_TRUE(s.wait_until(
        [&] {
            return (s.output().find("Hit any key to return to system") != std::string::npos &&
                    s.screen().keyboard_flags(alternate_screen) == 1) ||
                   s.end();
        },
        start_timeout_ms));
    EXPECT_EQ(s.screen().keyboard_flags(alternate_screen), 1);
    s.send("\x1b[27u");
    expect_exit_status(s.wait_end(end_timeout_ms), illegal_function_call_status);
    expect_put_back(s);
    expect_flags_popped(s);
}

TEST(TerminalKeyboardProtocol, TheFlagsGoWithTheGraphicsScreenWhenTheProgramLeavesItAndComesBack) {
    // Given a program that shows mode 12, goes back to the text screen for a while, then shows
    // mode 12 again and waits for a key
    PtyOptions options = with_protocol();
    Gate text_screen_seen;
    options.child_main = [&text_screen_seen] {
        platform::Host* terminal = host::open_terminal_host();
        if (terminal == nullptr) return 99;
        platform::prepare_platform(*terminal);
        platform::set_screen_mode({platform::Arg{12}});
        (void)platform::strings_equal(platform::poll_key(), platform::empty_string);
        platform::set_screen_mode({platform::Arg{0}});
        text_screen_seen.wait();
        platform::set_screen_mode({platform::Arg{12}});
        while (platform::strings_equal(platform::poll_key(), platform::empty_string)) {
        }
        platform::end_program();
    };
    PtySession s(options);
    ASSERT_TRUE(s.wait_until([&] { return s.screen().keyboard_pushes() == 1; }, start_timeout_ms));
    // Then the flags are popped on the graphics screen before the text screen shows
    ASSERT_TRUE(s.wait_until([&] { return !s.screen().alternate_screen(); }, start_timeout_ms));
    expect_flags_popped(s);
    text_screen_seen.open();
    // And pushed again when it shows once more, where Esc in the protocol's form ends the wait
    ASSERT_TRUE(s.wait_until([&] { return s.screen().keyboard_pushes() == 2 && s.screen().alternate_screen(); },
                             start_timeout_ms));
    EXPECT_EQ(s.screen().keyboard_flags(alternate_screen), 1);
    s.send("\x1b[27u");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
    expect_flags_popped(s);
}

TEST(TerminalKeyboardProtocol, EverySignalWhoseDefaultActionEndsItPopsTheFlags) {
    std::vector<int> signals;
    for (const host::EndingSignal& e : host::ending_signals) signals.push_back(e.number);
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGSEGV);  // the crash handler's way
    for (const int number : signals) {
        SCOPED_TRACE(strsignal(number));
        PtyOptions options = with_protocol();
        options.child_main = in_dash("\"$0\"");
        PtySession s(options);
        ASSERT_TRUE(waits_with_flags_pushed(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        ASSERT_EQ(::kill(*program, number), 0);
        expect_exit_status(s.wait_end(end_timeout_ms), 128 + number);
        expect_put_back(s);
        expect_flags_popped(s);
    }
}

TEST(TerminalKeyboardProtocol, AStopPopsTheFlagsBeforeItLeavesTheScreenAndTheContinuePushesThemAgain) {
    // Given the program as a job of a small shell, in the foreground, so that a stop stops it
    PtyOptions options = with_protocol();
    ForegroundJob job_of_shell(options);
    PtySession s(options);
    const pid_t job = job_of_shell.pid(start_timeout_ms);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(waits_with_flags_pushed(s));

    // When it is stopped, the flags are popped on its screen before the screen is left
    ::kill(job, SIGTSTP);
    ASSERT_TRUE(
        s.wait_until([&] { return process_state(job) == 'T' && !s.screen().alternate_screen(); }, end_timeout_ms));
    expect_flags_popped(s);
    // And when it continues, they are pushed on its screen again
    ::kill(job, SIGCONT);
    EXPECT_TRUE(s.wait_until([&] { return s.screen().keyboard_pushes() == 2 && shows_prompt(s); }, end_timeout_ms));
    EXPECT_TRUE(waits_with_flags_pushed(s));
    s.send("\x1b[27u");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
    expect_flags_popped(s);
}

TEST(TerminalKeyboardProtocol, AStopThatIsNotAllowedPopsAndPushesTheFlagsOnce) {
    // Given the program as the leader of its session, where the kernel discards the stop
    PtySession s(with_protocol());
    ASSERT_TRUE(waits_with_flags_pushed(s));
    s.signal(SIGTSTP);
    ASSERT_TRUE(
        s.wait_until([&] { return s.screen().alternate_screen_entries() == 2 && shows_prompt(s); }, end_timeout_ms));
    // Then the flags are pushed again with the screen, once, and popped at the end
    EXPECT_TRUE(waits_with_flags_pushed(s));
    EXPECT_EQ(s.screen().keyboard_pushes(), 2);
    s.send("\x1b[27u");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_flags_popped(s);
}

}  // namespace
}  // namespace quelfar::testing
