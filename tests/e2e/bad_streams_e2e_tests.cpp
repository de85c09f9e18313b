// The built program with standard streams that fail it: standard output closed, a pipe whose
// reader has gone, /dev/full; standard input at its end, or a pipe that closes while the lesson
// waits; and a terminal that hangs up. Without a terminal, and on a pseudo-terminal where the
// lesson draws on the terminal while the streams are redirected. In every case the program ends
// within a time limit, by its own paths (status 0, or 5 after the error report; for a hang-up,
// SIGHUP), and a terminal it changed is put back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include "host/posix/streams.hpp"
#include "host/terminal/terminal_host.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"

namespace quelfar::testing {
namespace {

constexpr int start_timeout_ms = 5000;
constexpr int end_timeout_ms = 3000;

constexpr std::string_view no_display_report = "\r\nIllegal function call in module QUELFAR  at address 0001:0001\r\n";
constexpr int prompt_row = 13;  // 0-based row of the lesson's key prompt
constexpr std::string_view prompt = "PRESS ANY KEY TO CONTINUE";

// --- without a terminal

TEST(BadStreamsWithoutTerminal, EveryStandardOutputEndsWithTheErrorsNumberAndNoSignal) {
    const std::string file = std::string(QUELFAR_BINARY_DIR) + "/quelfar-bad-streams-report";
    struct Case {
        const char* name;
        ProgramInput input;
        ProgramOutput output;
    };
    using In = ProgramInput::Kind;
    using Out = ProgramOutput::Kind;
    const Case cases[] = {
        {"stdout closed", {In::dev_null, ""}, {Out::closed, ""}},
        {"stdout a pipe without reader", {In::dev_null, ""}, {Out::broken_pipe, ""}},
        {"stdout /dev/full", {In::dev_null, ""}, {Out::dev_full, ""}},
        {"stdout a file", {In::dev_null, ""}, {Out::file, file}},
        {"stdin and stdout closed", {In::closed, ""}, {Out::closed, ""}},
        {"stdin a pipe, stdout without reader", {In::pipe, "abc"}, {Out::broken_pipe, ""}},
        {"stdin closed, stdout /dev/full", {In::closed, ""}, {Out::dev_full, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_program(program_path(), c.input, c.output);
        expect_exit_status(run, illegal_function_call_status);
        if (c.output.kind == Out::file) {
            EXPECT_EQ(run.stdout_bytes, no_display_report);
        }
    }
    (void)std::remove(file.c_str());
}

// --- on a terminal

enum class BadOutput { closed, broken_pipe, dev_full };

const char* name_of(BadOutput output) {
    switch (output) {
        case BadOutput::closed: return "stdout closed";
        case BadOutput::broken_pipe: return "stdout a pipe without reader";
        case BadOutput::dev_full: return "stdout /dev/full";
    }
    return "?";
}

// In the child of a PtySession: standard output becomes `output`.
void redirect_stdout(BadOutput output) {
    switch (output) {
        case BadOutput::closed: ::close(STDOUT_FILENO); break;
        case BadOutput::broken_pipe: {
            int p[2];
            if (::pipe(p) != 0) ::_exit(126);
            ::close(p[0]);
            ::dup2(p[1], STDOUT_FILENO);
            ::close(p[1]);
            break;
        }
        case BadOutput::dev_full: {
            const int fd = ::open("/dev/full", O_WRONLY);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
            break;
        }
    }
}

// Runs the built program in the child of a PtySession.
int exec_program() {
    const std::string program = quelfar_binary();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    return 127;
}

std::string screen_text(PtySession& s) {
    std::ostringstream text;
    for (int row = 0; row < s.screen().rows(); ++row) text << "\n  |" << s.screen().row_text(row);
    return text.str();
}

::testing::AssertionResult reaches_key_wait(PtySession& s) {
    const auto waiting = [&] { return s.screen().alternate_screen() && s.screen().row_text(prompt_row) == prompt; };
    if (s.wait_until([&] { return waiting() || s.end().has_value(); }, start_timeout_ms) && waiting()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no key wait on the screen (ended: " << s.end().has_value()
                                         << "); the terminal shows:" << screen_text(s);
}

constexpr std::array<BadOutput, 3> bad_outputs{BadOutput::closed, BadOutput::broken_pipe, BadOutput::dev_full};

TEST(BadStreamsOnTerminal, WithABadStandardOutputTheLessonShowsAndAKeyEndsItWithStatusZero) {
    for (const BadOutput output : bad_outputs) {
        SCOPED_TRACE(name_of(output));
        PtyOptions options;
        options.child_main = [output] {
            redirect_stdout(output);
            return exec_program();
        };
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        s.send("a");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
    }
}

TEST(BadStreamsOnTerminal, WithStandardInputAtItsEndOrClosedTheLessonEndsByItself) {
    // Standard input that is not the terminal gives the key wait its bytes; at its end, or when
    // it is not open at all, the lesson ends as the orderly end does, whatever standard output is
    for (const bool stdin_closed : {false, true}) {
        for (const BadOutput output : bad_outputs) {
            SCOPED_TRACE(stdin_closed ? "stdin closed" : "stdin /dev/null");
            SCOPED_TRACE(name_of(output));
            PtyOptions options;
            if (!stdin_closed) options.stdin_path = "/dev/null";
            options.child_main = [output, stdin_closed] {
                if (stdin_closed) ::close(STDIN_FILENO);
                redirect_stdout(output);
                return exec_program();
            };
            PtySession s(options);
            expect_exit_zero(s.wait_end(start_timeout_ms));
            EXPECT_GE(s.screen().alternate_screen_entries(), 1);
            expect_put_back(s);
        }
    }
}

TEST(BadStreamsOnTerminal, AnErrorReportToABadStandardOutputIsLostAndTheProgramEndsWithTheErrorsNumber) {
    // Standard output is not the console, so the report goes to the stream and the key prompt is
    // not shown; the stream's failure must neither end the program by SIGPIPE nor stop it.
    for (const BadOutput output : bad_outputs) {
        SCOPED_TRACE(name_of(output));
        PtyOptions options;
        options.child_main = [output] {
            redirect_stdout(output);
            // As the program starts: the standard streams first, then the host.
            host::reserve_standard_streams();
            platform::Host* terminal = host::open_terminal_host();
            if (terminal == nullptr) return 99;
            platform::prepare_platform(*terminal);
            platform::set_screen_mode({platform::Arg{12}});
            platform::fatal_error(platform::error_illegal_function_call, platform::Location{1, 2});
        };
        PtySession s(options);
        expect_exit_status(s.wait_end(start_timeout_ms), illegal_function_call_status);
        EXPECT_EQ(s.screen().alternate_screen_entries(), 1);
        expect_put_back(s);
    }
}

// A pipe for the program's standard input whose writing end the test holds.
class InputPipe {
public:
    InputPipe() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
    }
    ~InputPipe() {
        close_reading_end();
        close_writing_end();
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    bool ok() const { return fds_[0] >= 0; }
    // In the child: the reading end becomes standard input.
    void make_stdin() const { ::dup2(fds_[0], STDIN_FILENO); }
    void close_reading_end() { close(0); }
    void close_writing_end() { close(1); }

private:
    void close(std::size_t end) {
        if (fds_[end] >= 0) ::close(fds_[end]);
        fds_[end] = -1;
    }
    std::array<int, 2> fds_{-1, -1};
};

TEST(BadStreamsOnTerminal, AStandardInputPipeThatClosesWhileTheLessonWaitsEndsItWithStatusZero) {
    InputPipe input;
    ASSERT_TRUE(input.ok());
    PtyOptions options;
    options.child_main = [&input] {
        input.make_stdin();
        return exec_program();
    };
    PtySession s(options);
    input.close_reading_end();
    ASSERT_TRUE(reaches_key_wait(s));
    // Waiting on its input: asleep in its wait, nothing ends it yet
    ASSERT_TRUE(s.wait_settled(end_timeout_ms)) << "not waiting (ended: " << s.end().has_value() << ")";

    input.close_writing_end();
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
}

TEST(BadStreamsOnTerminal, ATerminalThatHangsUpWhileTheLessonWaitsEndsTheProgram) {
    // (With keys from the terminal and the signals as a shell leaves them, the terminal's own
    // end-to-end tests cover the hang-up.)
    enum class Setup { piped_input_left_open, hang_up_signal_ignored };
    struct Case {
        const char* name;
        Setup setup;
    };
    const Case cases[] = {
        {"standard input a pipe left open", Setup::piped_input_left_open},
        {"SIGHUP ignored when started", Setup::hang_up_signal_ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputPipe input;
        ASSERT_TRUE(input.ok());
        PtyOptions options;
        options.child_main = [&input, setup = c.setup] {
            if (setup == Setup::piped_input_left_open) input.make_stdin();
            if (setup == Setup::hang_up_signal_ignored) (void)::signal(SIGHUP, SIG_IGN);
            return exec_program();
        };
        PtySession s(options);
        input.close_reading_end();
        ASSERT_TRUE(reaches_key_wait(s));

        s.hang_up();
        const std::optional<ProgramEnd> end = s.wait_end(end_timeout_ms);
        ASSERT_TRUE(end.has_value()) << "still running after the hang-up";
        // The kernel's SIGHUP ends it, or it takes the hang-up as the key and ends in order.
        EXPECT_TRUE((!end->exited && end->signal == SIGHUP) || (end->exited && end->status == 0))
            << "exited " << end->exited << " status " << end->status << " signal " << end->signal;
    }
}

}  // namespace
}  // namespace quelfar::testing
