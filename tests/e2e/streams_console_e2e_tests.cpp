// The built program at a console without a display that can show the screen: a pseudo-terminal
// with TERM=dumb and no graphical display, so the streams-only host writes the error report and
// its key prompt on the terminal. Break checking is off there too: the prompt takes one key as it
// is typed, unechoed, Ctrl-C and Ctrl-Z included, no further than that key; the terminal's modes
// come back on every way out.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/streams/streams_host.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"

namespace quelfar::testing {
namespace {

constexpr int start_timeout_ms = 5000;
constexpr int end_timeout_ms = 3000;

// The report and its prompt as the terminal receives them (output processing turns each LF into
// CR LF).
constexpr std::string_view report_with_prompt =
    "\r\r\nIllegal function call in module QUELFAR  at address 0001:0001\r\r\n"
    "\r\r\nHit any key to return to system";

PtyOptions dumb_console() {
    PtyOptions options;
    options.set_environment = {{"TERM", "dumb"}};
    return options;
}

::testing::AssertionResult reaches_prompt(PtySession& s) {
    const auto prompted = [&] { return s.output().find(report_with_prompt) != std::string::npos; };
    if (s.wait_until([&] { return prompted() || s.end().has_value(); }, start_timeout_ms) && prompted()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no key prompt (ended: " << s.end().has_value()
                                         << "); the terminal got: " << ::testing::PrintToString(s.output());
}

TEST(StreamsConsole, OneKeyAnswersThePromptUnechoedAndEndsWithTheErrorsNumber) {
    struct Case {
        const char* key;
        std::string bytes;
    };
    const Case cases[] = {
        {"x", "x"},
        {"Ctrl-C, a key and not a signal", "\x03"},
        {"Ctrl-Z, a key and not a signal", "\x1a"},
        {"a character outside code page 437", "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Given the report's prompt waiting for a key
        PtySession s(dumb_console());
        ASSERT_TRUE(reaches_prompt(s));
        ASSERT_TRUE(s.wait_settled(start_timeout_ms)) << "the prompt does not wait";
        EXPECT_FALSE(same_modes(s.modes_before(), s.modes())) << "the console is still in its line mode";
        // When the one key is typed, without Enter
        s.send(c.bytes);
        // Then the program ends with the error's number, nothing echoed, the modes put back
        expect_exit_status(s.wait_end(end_timeout_ms), illegal_function_call_status);
        EXPECT_EQ(s.output(), std::string(report_with_prompt) + "\r\r\n");
        expect_modes_put_back(s);
    }
}

TEST(StreamsConsole, KeysTypedAfterThePromptsKeyStayForTheShell) {
    // Given the prompt waiting, with a shell that reads a line after the program
    PtyOptions options = dumb_console();
    options.child_main = in_dash("\"$0\"; read line; printf '[%s]' \"$line\"");
    PtySession s(options);
    ASSERT_TRUE(reaches_prompt(s));
    // (after the prompt's pause, at whose end the keys typed so far are dropped: asleep in the wait)
    const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(s.wait_until([&] { return asleep_without_deadline(*program); }, start_timeout_ms));
    // When x, b and Enter are typed together
    s.send("xb\r");
    // Then x answers the prompt and the shell reads "b"
    expect_exit_zero(s.wait_end(end_timeout_ms));
    EXPECT_NE(s.output().find("[b]"), std::string::npos) << ::testing::PrintToString(s.output());
    expect_modes_put_back(s);
}

TEST(StreamsConsole, KeysTypedBeforeThePromptAreEmptiedAwayAndAFreshKeyAnswersIt) {
    struct Case {
        const char* typed;
        std::string bytes;
    };
    const Case cases[] = {
        {"a lone Esc, its sequence still undecided", "\x1b"},
        {"Up", "\x1b[A"},
        {"100 letters", std::string(100, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Given the console's modes in force, and keys typed before the screen mode fails
        PtyOptions options = dumb_console();
        Gate typed;
        options.child_main = [&typed] {
            static host::StreamsHost console;
            platform::prepare_platform(console);
            (void)!::write(STDOUT_FILENO, "ready\n", 6);
            typed.wait();
            platform::set_screen_mode({platform::Arg{12}});
            return 98;  // not reached: the report's prompt ends the program
        };
        PtySession s(options);
        ASSERT_TRUE(s.wait_until([&] { return s.output().find("ready") != std::string::npos; }, start_timeout_ms));
        s.send(c.bytes);
        ASSERT_TRUE(s.wait_until([&] { return s.input_queued() >= c.bytes.size(); }, start_timeout_ms));
        typed.open();
        // When the report's prompt shows
        ASSERT_TRUE(s.wait_until(
            [&] { return s.output().find("Hit any key to return to system") != std::string::npos || s.end(); },
            start_timeout_ms));
        // Then none of them answers it: the program has them all out of the way and still waits
        EXPECT_TRUE(s.wait_settled(start_timeout_ms)) << "an early key answered the prompt";
        EXPECT_FALSE(s.end().has_value()) << "an early key answered the prompt";
        // And a fresh key does
        s.send("x");
        expect_exit_status(s.wait_end(end_timeout_ms), illegal_function_call_status);
        expect_modes_put_back(s);
    }
}

TEST(StreamsConsole, ASignalFromOutsidePutsTheModesBackThenEndsTheProgramByThatSignal) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGPIPE, SIGALRM, static_cast<int>(SIGRTMIN)}) {
        SCOPED_TRACE(::strsignal(sig));
        PtyOptions options = dumb_console();
        options.child_main = in_dash("\"$0\"");
        PtySession s(options);
        ASSERT_TRUE(reaches_prompt(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        ASSERT_EQ(::kill(*program, sig), 0);
        expect_exit_status(s.wait_end(end_timeout_ms), 128 + sig);
        expect_modes_put_back(s);
    }
}

TEST(StreamsConsole, ThePromptSleepsWhileItWaits) {
    PtySession s(dumb_console());
    ASSERT_TRUE(reaches_prompt(s));
    expect_sleeps_while_waiting(s);
    s.send("x");
    expect_exit_status(s.wait_end(end_timeout_ms), illegal_function_call_status);
}

TEST(StreamsConsole, WithStandardOutputRedirectedTheReportGoesThereAndNoKeyIsAwaited) {
    const std::string path = std::string(QUELFAR_BINARY_DIR) + "/quelfar-console-report";
    PtyOptions options = dumb_console();
    options.stdout_path = path;
    PtySession s(options);
    expect_exit_status(s.wait_end(start_timeout_ms), illegal_function_call_status);
    expect_modes_put_back(s);
    std::ifstream file(path, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(report, "\r\nIllegal function call in module QUELFAR  at address 0001:0001\r\n");
    EXPECT_EQ(s.output(), "");
    (void)std::remove(path.c_str());
}

TEST(StreamsConsole, AReportToAPipeWithoutReaderIsLostAndTheProgramEndsWithTheErrorsNumber) {
    // The kernel's SIGPIPE for the program's own write is the write's error, not an end by SIGPIPE
    PtyOptions options = dumb_console();
    const std::string program = quelfar_binary();
    options.child_main = [&] {
        std::array<int, 2> p{-1, -1};
        if (::pipe(p.data()) != 0) return 126;
        ::close(p[0]);
        ::dup2(p[1], STDOUT_FILENO);
        ::close(p[1]);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        return 127;
    };
    PtySession s(options);
    expect_exit_status(s.wait_end(start_timeout_ms), illegal_function_call_status);
    expect_modes_put_back(s);
    EXPECT_EQ(s.output(), "");
}

}  // namespace
}  // namespace quelfar::testing
