// The built program on a real pseudo-terminal, its screen read back through libvterm: the
// finished lesson screen, the keys that end the wait, the terminal put back on every way out,
// and small and resized terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/terminal_replies.hpp"
#include "host/posix/ending_signals.hpp"
#include "host/terminal/terminal_host.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "tests/support/lesson_cells.hpp"
#include "tests/support/process_waits.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"

namespace quelfar::testing {
namespace {

constexpr int start_timeout_ms = 5000;
constexpr int end_timeout_ms = 3000;

constexpr int prompt_row = 13;  // 0-based

// The first `columns` characters of a UTF-8 row.
std::string first_columns(const std::string& row, int columns) {
    std::size_t i = 0;
    for (int n = 0; n < columns && i < row.size(); ++n) {
        ++i;
        while (i < row.size() && (static_cast<unsigned char>(row[i]) & 0xC0) == 0x80) ++i;
    }
    std::string cut = row.substr(0, i);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut;
}

bool shows_prompt(PtySession& s) {
    return s.screen().alternate_screen() && s.screen().row_text(prompt_row) == lesson_cells[prompt_row];
}

// Waits for the finished screen; fails the test when it does not come.
::testing::AssertionResult reaches_key_wait(PtySession& s) {
    if (s.wait_until([&] { return shows_prompt(s) || s.end().has_value(); }, start_timeout_ms) && shows_prompt(s)) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream screen;
    for (int row = 0; row < s.screen().rows(); ++row) screen << "\n  |" << s.screen().row_text(row);
    return ::testing::AssertionFailure() << "no key wait on the screen (ended: " << s.end().has_value()
                                         << "); the terminal shows:" << screen.str();
}

// --- the screen

TEST(TerminalProgram, ShowsTheFinishedLessonScreenCellForCell) {
    PtySession s;
    ASSERT_TRUE(reaches_key_wait(s));
    for (int row = 0; row < 30; ++row) {
        EXPECT_EQ(s.screen().row_text(row), lesson_cells[static_cast<std::size_t>(row)]) << "row " << row + 1;
    }
    // The program is waiting with the cursor hidden on the alternate screen
    EXPECT_TRUE(s.screen().alternate_screen());
    EXPECT_FALSE(s.screen().cursor_visible());
    EXPECT_FALSE(s.end().has_value());
}

TEST(TerminalProgram, TextAndGraphAreWhiteOnBlack) {
    PtySession s;
    ASSERT_TRUE(reaches_key_wait(s));
    struct Case {
        const char* what;
        int row, column;
    };
    // clang-format off
    const Case cases[] = {{"title", 0, 19}, {"integral sign", 7, 0}, {"bar", 7, 29}, {"prompt", 13, 0},
                          {"y axis", 0, 2}, {"filled rectangle", 3, 4}, {"x axis", 3, 12}};
    // clang-format on
    for (const Case& c : cases) {
        const TerminalScreen::Cell cell = s.screen().cell(c.row, c.column);
        EXPECT_EQ(cell.foreground, 15) << c.what;  // bright white
        EXPECT_EQ(cell.background, 0) << c.what;   // black
    }
    // Blank cells are black too, not the terminal's own background
    EXPECT_EQ(s.screen().cell(20, 70).background, 0);
}

// --- the keys

TEST(TerminalProgram, EachKeyThatGivesAStringEndsTheWaitWithStatusZeroAndPutsTheTerminalBack) {
    struct Case {
        const char* key;
        std::string bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"a", "a"},         {"Enter", "\r"},       {"Esc", "\x1b"},        {"Ctrl-C", "\x03"},
        {"Ctrl-Z", "\x1a"}, {"F1", "\x1bOP"},      {"Up", "\x1b[A"},       {"Alt-X", "\x1bx"},
        // rxvt's Shift-Right, which is also the form of the device attributes question
        {"Shift-Right on rxvt", "\x1b[c"},
        // characters that code page 437 lacks: each gives "?", a key like any other
        {"euro sign", "\xe2\x82\xac"}, {"CJK ideograph", "\xe6\x97\xa5"}, {"emoji", "\xf0\x9f\x98\x80"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        PtySession s;
        ASSERT_TRUE(reaches_key_wait(s));
        s.send(c.bytes);
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
    }
}

TEST(TerminalProgram, AltEnterAndAnUnknownSequenceDoNotEndTheWait) {
    struct Case {
        const char* key;
        std::string bytes;
    };
    const Case cases[] = {{"Alt-Enter", "\x1b\r"}, {"unknown sequence", "\x1b[99~"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Given the lesson waiting, with a shell that reads a line after it
        PtyOptions options;
        options.child_main = in_dash("\"$0\"; read line; printf '[%s]' \"$line\"");
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        // When the key is typed, the program reads it and sleeps again in its wait, on its screen
        s.send(c.bytes);
        ASSERT_TRUE(s.wait_settled(end_timeout_ms, *program)) << "the program did not go back to its wait";
        EXPECT_FALSE(s.end().has_value());
        EXPECT_TRUE(shows_prompt(s));
        // And a key afterwards ends it: "a" is the key taken, "b" is the shell's line
        s.send("ab\r");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
        expect_put_back(s);
    }
}

// --- the other ways out

TEST(TerminalProgram, RedirectedInputEndsItAtItsEndOrItsFirstByteAndPutsTheTerminalBack) {
    struct Case {
        const char* input;
        PtyOptions options;
    };
    Case cases[] = {{"/dev/null", {}}, {"a pipe with one byte", {}}, {"standard input and output closed", {}}};
    cases[0].options.stdin_path = "/dev/null";
    cases[1].options.stdin_bytes = "x";
    cases[2].options.close_stdin = true;  // the host's own descriptors must not take their places
    cases[2].options.close_stdout = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        PtySession s(c.options);
        expect_exit_zero(s.wait_end(start_timeout_ms));
        EXPECT_GE(s.screen().alternate_screen_entries(), 1);
        expect_put_back(s);
    }
}

TEST(TerminalProgram, RedirectedOutputReceivesNothingWhileTheScreenShowsOnTheTerminal) {
    std::string path = std::string(QUELFAR_BINARY_DIR) + "/quelfar-stdout-XXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    PtyOptions options;
    options.stdout_path = path;
    {
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        s.send("a");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    ::unlink(path.c_str());
}

TEST(TerminalProgram, TheErrorReportShowsOnTheScreenAndAKeyEndsItWithTheErrorsNumberAndTheTerminalPutBack) {
    PtyOptions options;
    options.child_main = [] {
        platform::Host* terminal = host::open_terminal_host();
        if (terminal == nullptr) return 99;
        platform::prepare_platform(*terminal);
        platform::set_screen_mode({platform::Arg{12}});
        platform::fatal_error(platform::error_illegal_function_call, platform::Location{1, 2});
    };
    PtySession s(options);
    const auto screen_has = [&](const std::string& text) {
        for (int row = 0; row < s.screen().rows(); ++row) {
            if (s.screen().row_text(row) == text) return true;
        }
        return false;
    };
    ASSERT_TRUE(
        s.wait_until([&] { return screen_has("Hit any key to return to system") || s.end(); }, start_timeout_ms));
    EXPECT_TRUE(screen_has("Illegal function call in module QUELFAR  at address 0001:0002"));
    EXPECT_TRUE(s.screen().alternate_screen());
    s.send("x");
    expect_exit_status(s.wait_end(end_timeout_ms), illegal_function_call_status);
    expect_put_back(s);
}

TEST(TerminalProgram, KeysTypedBeforeTheReportsPromptAreEmptiedAwayAndAFreshKeyAnswersIt) {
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
        // Given the screen shown, and keys typed before an error is reported
        PtyOptions options;
        Gate typed;
        options.child_main = [&typed] {
            platform::Host* terminal = host::open_terminal_host();
            if (terminal == nullptr) return 99;
            platform::prepare_platform(*terminal);
            platform::set_screen_mode({platform::Arg{12}});
            typed.wait();
            platform::fatal_error(platform::error_illegal_function_call, platform::Location{1, 2});
        };
        PtySession s(options);
        ASSERT_TRUE(
            s.wait_until([&] { return s.output().find("\x1b[?1049h") != std::string::npos; }, start_timeout_ms));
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
        expect_put_back(s);
    }
}

TEST(TerminalProgram, EverySignalWhoseDefaultActionEndsItPutsTheTerminalBackThenEndsItByThatSignal) {
    // Every signal of the table, and the real-time range by its ends and one inside it
    struct Case {
        int number;
        std::string name;
    };
    std::vector<Case> cases;
    for (const host::EndingSignal& s : host::ending_signals) cases.push_back({s.number, s.name});
    cases.push_back({SIGRTMIN, "RTMIN"});
    cases.push_back({SIGRTMIN + 5, "RTMIN+5"});
    cases.push_back({SIGRTMAX, "RTMAX"});
    for (const Case& c : cases) {
        SCOPED_TRACE("SIG" + c.name);
        // Given the lesson waiting, started from a shell that puts nothing back itself
        PtyOptions options;
        options.child_main = in_dash("\"$0\"");
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        // When the signal is sent from outside
        ASSERT_EQ(::kill(*program, c.number), 0);
        // Then the terminal is put back, and the shell sees the program ended by that signal
        expect_exit_status(s.wait_end(end_timeout_ms), 128 + c.number);
        expect_put_back(s);
    }
}

TEST(TerminalProgram, ASignalThatItWasStartedIgnoringStaysIgnored) {
    // Given the program started as nohup starts it, with SIGHUP and SIGTERM ignored
    PtyOptions options;
    const std::string program = quelfar_binary();
    options.child_main = [&] {
        (void)::signal(SIGHUP, SIG_IGN);
        (void)::signal(SIGTERM, SIG_IGN);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        return 127;
    };
    PtySession s(options);
    ASSERT_TRUE(reaches_key_wait(s));
    // When they are sent, it goes on waiting, on its screen
    s.signal(SIGHUP);
    s.signal(SIGTERM);
    EXPECT_TRUE(s.wait_settled(end_timeout_ms));
    EXPECT_TRUE(shows_prompt(s));
    // So that a signal it does not ignore, sent after them, is the one that ends it
    s.signal(SIGUSR1);
    const std::optional<ProgramEnd> end = s.wait_end(end_timeout_ms);
    ASSERT_TRUE(end.has_value()) << "still running after SIGUSR1";
    EXPECT_FALSE(end->exited) << "exit status " << end->status;
    EXPECT_EQ(end->signal, SIGUSR1);
    expect_put_back(s);
}

// Calls itself `depth` times with a kilobyte of its own on the stack each time, which the
// compiler may not take away: a stack overflow within a few hundred calls under a small limit.
[[gnu::noinline]] int use_stack(int depth) {
    constexpr int frame_bytes = 1024;
    volatile char frame[frame_bytes] = {};  // NOLINT(*-avoid-c-arrays): the point is the stack
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return use_stack(depth - 1) + frame[depth % frame_bytes];
}

TEST(TerminalProgram, ACrashOnAnExhaustedStackStillPutsTheTerminalBack) {
    // Given the terminal host showing the mode-12 screen in raw modes, with 256 KiB of stack
    PtyOptions options;
    options.child_main = [] {
        platform::Host* terminal = host::open_terminal_host();
        if (terminal == nullptr) return 99;
        platform::prepare_platform(*terminal);
        platform::set_screen_mode({platform::Arg{12}});
        const rlimit small_stack{256 * 1024, 256 * 1024};
        if (::setrlimit(RLIMIT_STACK, &small_stack) != 0) return 98;
        // When the stack runs out
        return use_stack(1 << 20);
    };
    PtySession s(options);
    // Then the crash handler still runs, puts the terminal back, and the crash ends the process
    const std::optional<ProgramEnd> end = s.wait_end(start_timeout_ms);
    ASSERT_TRUE(end.has_value()) << "still running";
    EXPECT_FALSE(end->exited) << "exit status " << end->status;
    EXPECT_EQ(end->signal, SIGSEGV);
    EXPECT_EQ(s.screen().alternate_screen_entries(), 1);
    expect_put_back(s);
}

TEST(TerminalProgram, AHangUpOfTheTerminalEndsTheProgram) {
    PtySession s;
    ASSERT_TRUE(reaches_key_wait(s));
    s.hang_up();
    const std::optional<ProgramEnd> end = s.wait_end(end_timeout_ms);
    ASSERT_TRUE(end.has_value()) << "still running after the hang-up";
    // The kernel's SIGHUP ends it, or it takes the hang-up as the key and ends in order.
    EXPECT_TRUE((!end->exited && end->signal == SIGHUP) || (end->exited && end->status == 0));
}

// The stops that a process may be sent from outside, each of which stops it by default.
constexpr std::array<int, 3> stop_signals{SIGTSTP, SIGTTIN, SIGTTOU};

TEST(TerminalProgram, StoppedFromOutsideItLeavesTheScreenAndTakesItBackWhenContinued) {
    for (const int stop : stop_signals) {
        SCOPED_TRACE(strsignal(stop));
        // Given the program as a job of a small shell: its own process group in the terminal's
        // session, in the foreground, so that the stop really stops it
        PtyOptions options;
        ForegroundJob job_of_shell(options);
        PtySession s(options);
        const pid_t job = job_of_shell.pid(start_timeout_ms);
        ASSERT_GT(job, 0);
        ASSERT_TRUE(reaches_key_wait(s));

        // When it is stopped from outside, the terminal is put back before it stops
        ::kill(job, stop);
        EXPECT_TRUE(
            s.wait_until([&] { return process_state(job) == 'T' && !s.screen().alternate_screen(); }, end_timeout_ms));
        EXPECT_TRUE(same_modes(s.modes_before(), s.modes())) << describe_difference(s.modes_before(), s.modes());
        EXPECT_TRUE(s.screen().cursor_visible());

        // And when it continues, it takes the screen again and redraws it whole
        const std::size_t before_continue = s.output().size();
        ::kill(job, SIGCONT);
        EXPECT_TRUE(s.wait_until(
            [&] {
                return shows_prompt(s) && !s.screen().cursor_visible() &&
                       s.output().find("PRESS ANY KEY TO CONTINUE", before_continue) != std::string::npos;
            },
            end_timeout_ms));
        EXPECT_FALSE(same_modes(s.modes_before(), s.modes()));  // raw again: keys are keys
        for (int row = 0; row < 14; ++row)
            EXPECT_EQ(s.screen().row_text(row), lesson_cells[static_cast<std::size_t>(row)]);

        s.send("a");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
    }
}

TEST(TerminalProgram, StoppedWhereNoStopIsAllowedItComesBackAtOnce) {
    for (const int stop : stop_signals) {
        SCOPED_TRACE(strsignal(stop));
        // Given the program as the leader of its session: its process group is orphaned, so the
        // kernel discards the stop that the signal asks for
        PtySession s;
        ASSERT_TRUE(reaches_key_wait(s));
        const std::size_t before = s.output().size();
        s.signal(stop);
        // Then it leaves the screen and takes it back, redrawn, and still waits for a key
        EXPECT_TRUE(s.wait_until(
            [&] {
                return s.screen().alternate_screen_entries() == 2 && shows_prompt(s) &&
                       s.output().find("PRESS ANY KEY TO CONTINUE", before) != std::string::npos;
            },
            end_timeout_ms));
        EXPECT_EQ(s.screen().alternate_screen_exits(), 1);
        s.send("a");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
    }
}

TEST(TerminalProgram, KeysTypedAfterTheOneThatEndsTheWaitStayForWhatRunsNext) {
    struct Case {
        const char* key;
        std::string typed;  // the key, then "b" and Enter, all at once
    };
    const Case cases[] = {
        {"a letter", "ab\r"},
        {"a key sequence (Up)", "\x1b[Ab\r"},
        {"a character of two bytes",
         "\xc3\xa9"
         "b\r"},
        {"a character outside code page 437",
         "\xe2\x82\xac"
         "b\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Given the lesson waiting, with a shell that reads a line after it
        PtyOptions options;
        options.child_main = in_dash("\"$0\"; read line; printf '[%s]' \"$line\"");
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        // When the key, "b" and Enter are typed together
        s.send(c.typed);
        // Then the first ends the lesson and the shell reads the rest as its line
        expect_exit_zero(s.wait_end(end_timeout_ms));
        EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
        expect_put_back(s);
    }
}

TEST(TerminalProgram, KeysTypedBeforeItStartsEndTheWaitAndTheRestReachTheShellWithNothingAsked) {
    // Given a shell that waits for the test, runs the lesson, then reads a line
    PtyOptions options;
    Gate typed;
    options.child_main = [&typed, shell = in_dash("read _ <&3; \"$0\" 3<&-; read line; printf '[%s]' \"$line\"")] {
        typed.to_descriptor_3();
        return shell();
    };
    PtySession s(options);
    // When "a", "b" and Enter are typed before the lesson starts (the line in the terminal's queue)
    s.send("ab\r");
    ASSERT_TRUE(s.wait_until([&] { return s.input_queued() == 3; }, start_timeout_ms));
    typed.open();
    // Then the first ends the lesson and the shell reads the rest as its line
    expect_exit_zero(s.wait_end(start_timeout_ms));
    EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
    // And the terminal was asked nothing, as the keys waiting could not be told from its replies
    EXPECT_EQ(s.output().find("\x1b[c"), std::string::npos);
    EXPECT_NE(s.output().find("PRESS ANY KEY TO CONTINUE"), std::string::npos);
    expect_put_back(s);
}

// A tmux server of its own, on a socket in a fresh directory of the build tree, killed at the end.
class TmuxServer {
public:
    TmuxServer() {
        std::string name = std::string(QUELFAR_BINARY_DIR) + "/quelfar-tmux-XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) directory_ = name;
    }
    ~TmuxServer() {
        (void)run("kill-server 2> /dev/null");
        if (!directory_.empty()) (void)std::system(("rm -rf '" + directory_ + "'").c_str());
    }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    const std::string& directory() const { return directory_; }
    // Runs `tmux -S <socket> <arguments>`; whether it succeeded.
    bool run(const std::string& arguments) const {
        return std::system(("tmux -S '" + directory_ + "/socket' " + arguments).c_str()) == 0;
    }
    // What `tmux -S <socket> <arguments>` writes, its last line feed removed.
    std::string output_of(const std::string& arguments) const {
        std::string text;
        FILE* pipe = ::popen(("tmux -S '" + directory_ + "/socket' " + arguments).c_str(), "r");
        if (pipe == nullptr) return text;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
        ::pclose(pipe);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    std::string directory_;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TerminalProgram, InTmuxKeysTypedBeforeItStartsReachTheShellAfterTheOneThatEndsTheWait) {
    if (std::system("command -v tmux > /dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    // Given tmux running a shell that waits for the test at a fifo, runs the lesson, then reads a
    // line into a file
    TmuxServer tmux;
    ASSERT_FALSE(tmux.directory().empty());
    const std::string done = tmux.directory() + "/line";
    const std::string script = tmux.directory() + "/script";
    const std::string gate = tmux.directory() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    std::ofstream(script) << "unset DISPLAY WAYLAND_DISPLAY\nread _ < '" << gate << "'\n'" << quelfar_binary()
                          << "'\nread -r l\nprintf '[%s]' \"$l\" > '" << done << ".part'\nmv '" << done << ".part' '"
                          << done << "'\n";
    ASSERT_TRUE(tmux.run("-f /dev/null new-session -d -x 80 -y 30 -e TERM=tmux-256color -e LC_ALL=C.UTF-8 'sh " +
                         script + "'"));
    // When "a", "b" and Enter are typed before the lesson starts: the line is in the pane's
    // terminal's queue while the shell still waits at the fifo
    ASSERT_TRUE(tmux.run("send-keys a b Enter"));
    const std::string pane = tmux.output_of("display-message -p '#{pane_tty}'");
    const int pane_fd = ::open(pane.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pane_fd, 0) << "the pane's terminal " << pane;
    const auto queued = [pane_fd] {
        int count = 0;
        return ::ioctl(pane_fd, FIONREAD, &count) == 0 ? count : -1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
    while (queued() < 3 && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 10);
    EXPECT_EQ(queued(), 3) << "the keys did not reach the pane's terminal";
    ::close(pane_fd);
    // (the fifo opens for writing once the shell has it open for reading)
    int gate_fd = -1;
    while ((gate_fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline + std::chrono::milliseconds(start_timeout_ms)) {
        ::poll(nullptr, 0, 10);
    }
    ASSERT_GE(gate_fd, 0) << "the shell did not wait at the fifo";
    EXPECT_EQ(::write(gate_fd, "\n", 1), 1);
    ::close(gate_fd);
    // Then the lesson ends on "a" and the shell reads "b"
    std::string line;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
         line.empty() && std::chrono::steady_clock::now() < end;) {
        ::poll(nullptr, 0, 20);
        line = file_text(done);
    }
    ASSERT_FALSE(line.empty()) << "the shell read no line";
    EXPECT_EQ(line, "[b]");
}

TEST(TerminalProgram, WhileItWaitsForAKeyItSleeps) {
    PtySession s;
    ASSERT_TRUE(reaches_key_wait(s));
    // Over two seconds of waiting it is woken a few times at most, not at every look
    expect_sleeps_while_waiting(s);
    // And a key still ends it at once
    s.send("a");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
}

// --- the exchange with the terminal, and what is left for whatever runs next

// A shell that runs the program, then reads a line (for a few seconds at most) and shows it.
std::vector<std::string> program_then_read_line() {
    return {"/bin/bash", "-c", "\"$0\"; read -r -t 5 line; printf '[%s]' \"$line\"", quelfar_binary()};
}

TEST(TerminalExchange, KeysTypedAfterTheKeyReachTheShellWithOrWithoutTiocsti) {
    struct Case {
        const char* kernel;
        bool tiocsti_refused;
    };
    const Case cases[] = {{"TIOCSTI allowed", false}, {"TIOCSTI refused (dev.tty.legacy_tiocsti = 0)", true}};
    ASSERT_EQ(::access("/bin/bash", X_OK), 0) << "the shell of this test, /bin/bash, is not there";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        // Given the lesson waiting long after the exchange, with a shell that reads a line after it
        PtyOptions options;
        const std::vector<std::string> argv = program_then_read_line();
        if (c.tiocsti_refused) {
            options.child_main = without_tiocsti(argv);
        } else {
            options.child_main = [argv] {
                ::execl(argv[0].c_str(), argv[0].c_str(), argv[1].c_str(), argv[2].c_str(), argv[3].c_str(),
                        static_cast<char*>(nullptr));
                return 127;
            };
        }
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        ASSERT_TRUE(s.wait_settled(start_timeout_ms, *program));
        // When "a", "b" and Enter are typed together
        s.send("ab\r");
        // Then "a" ends the lesson and the shell reads "b": the program never read it
        expect_exit_zero(s.wait_end(start_timeout_ms + 5000));
        EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
        expect_put_back(s);
    }
}

TEST(TerminalExchange, APasteTypedWithTheKeyIsLeftWholeForWhatRunsNext) {
    // Given the lesson waiting
    PtySession s;
    ASSERT_TRUE(reaches_key_wait(s));
    ASSERT_TRUE(s.wait_settled(start_timeout_ms));
    // When a key and a paste longer than the line discipline's buffer (4095) come in one write
    std::string paste;
    for (int i = 0; i < 4380; ++i) paste.push_back(static_cast<char>('0' + i % 43));
    s.send("a" + paste);
    // Then the key ends the lesson, and every byte of the paste is still in the terminal's input
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
    const std::string left = s.unread_input();
    EXPECT_EQ(left.size(), paste.size());
    EXPECT_EQ(left, paste);
}

// Waits until the program is in its wait for the answer at the end, or has ended: asleep in a
// wait with a time limit longer than `longer_than_ms` (after a key, the only wait with a time
// limit at all; during the exchange, the one longer than its 100 ms).
bool in_wait_at_end(PtySession& s, pid_t program, int longer_than_ms) {
    return s.wait_until(
        [&] {
            const std::optional<int> limit = wait_time_limit_ms(program);
            return s.end().has_value() || (limit && *limit > longer_than_ms);
        },
        start_timeout_ms);
}

// Sixel terminal's answers to the questions asked after a resize, as xterm gives them.
const std::string resize_answer = "\x1b[?2;0;1280;1000S\x1b[4;1000;1280t\x1b[?62;4;22c";

TEST(TerminalExchange, ALateAnswerIsTakenForItsOwnQuestionAndTheLastIsConsumedAtTheEnd) {
    // Given a sixel terminal whose window size only it knows, answering at once at start
    PtyOptions options;
    options.answer = resize_answer;
    PtySession s(options);
    // (its screen shown in cells or as a sixel image, which the emulator does not show)
    ASSERT_TRUE(s.wait_until([&] { return s.questions_seen() == 1; }, start_timeout_ms));
    ASSERT_TRUE(s.wait_settled(start_timeout_ms));
    // When it is resized twice, and holds both answers back until the program has given up
    // waiting for each
    s.hold_answers(true);
    for (const int questions : {2, 3}) {
        s.resize(80 + questions, 30);
        ASSERT_TRUE(s.wait_until([&] { return s.questions_seen() == questions; }, end_timeout_ms));
        ASSERT_TRUE(s.wait_settled(end_timeout_ms)) << "still waiting for answer " << questions;
    }
    // And the first of them comes, late
    s.release_answers(1);
    ASSERT_TRUE(s.wait_settled(end_timeout_ms));
    // And a key ends the lesson, the second answer coming while it ends
    s.send("a");
    ASSERT_TRUE(in_wait_at_end(s, s.pid(), 0));
    s.release_answers();
    // Then the program read it before it put the terminal back: nothing reaches the shell
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
    EXPECT_EQ(s.unread_input(), "");
}

TEST(TerminalExchange, EveryWayOutOfTheExchangeConsumesTheAnswerStillDue) {
    // The terminal's answer held back; the way out comes before it.
    struct Case {
        const char* way_out;
        std::string answer;            // the terminal's late answer
        int signal;                    // the signal sent from outside, or 0: a key
        bool during_exchange;          // sent at once, or once the program has given up waiting
        bool redirected_input{false};  // no key: standard input gives one byte, then ends
        // A key during the exchange: the answer comes once the program waits at the end with a
        // time limit longer than this (the wait at the end counts from the questions too, so
        // that an answer on its way over a slow link is read, not left for the shell)
        int end_wait_longer_than_ms{100};
    };
    const std::string full_answer = "\x1b[?2;0;1280;1000S\x1b[4;1000;1280t\x1b[?u\x1b[?25;1$y\x1b[?62;4;22c";
    const Case cases[] = {
        {"a key after the exchange gave up", full_answer, 0, false},
        {"a key typed during the exchange", full_answer, 0, true},
        {"a key typed during the exchange, the answer later than 300 ms", full_answer, 0, true, false, 500},
        {"a terminal that never answers the attributes: a reply later than 300 ms after a key typed during "
         "the exchange",
         "\x1b[4;1000;1280t", 0, true, false, 500},
        {"a terminal that never answers the attributes: a late reply", "\x1b[4;1000;1280t", 0, false},
        {"the end of redirected input", full_answer, 0, true, true},
        {"SIGTERM", full_answer, SIGTERM, true},
        {"SIGHUP", full_answer, SIGHUP, true},
        {"SIGINT", full_answer, SIGINT, true},
        {"SIGQUIT", full_answer, SIGQUIT, true},
        {"SIGUSR1", full_answer, SIGUSR1, true},
        {"SIGALRM", full_answer, SIGALRM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way_out);
        // Given a terminal that holds its answer back
        PtyOptions options;
        options.answer = c.answer;
        options.answers_held = true;
        if (c.redirected_input) options.stdin_bytes = "x";
        PtySession s(options);
        ASSERT_TRUE(s.wait_until([&] { return s.questions_seen() == 1; }, start_timeout_ms));
        // When the program is on its way out while the answer is still due
        if (!c.during_exchange) {
            ASSERT_TRUE(reaches_key_wait(s));
            ASSERT_TRUE(s.wait_settled(start_timeout_ms));
        }
        if (c.signal != 0) {
            s.signal(c.signal);
        } else if (!c.redirected_input) {
            s.send("a");
        }
        // (a key typed during the exchange waits there for the exchange's end: the answer
        // comes once the program is past it, in its wait at the end; otherwise at once)
        if (c.signal == 0 && c.during_exchange) {
            ASSERT_TRUE(in_wait_at_end(s, s.pid(), c.end_wait_longer_than_ms));
        }
        s.release_answers();
        // Then it reads the answer before it puts the terminal back: nothing reaches the shell
        const std::optional<ProgramEnd> end = s.wait_end(end_timeout_ms);
        if (c.signal == 0) {
            expect_exit_zero(end);
        } else {
            ASSERT_TRUE(end.has_value());
            EXPECT_FALSE(end->exited) << "exit status " << end->status;
            EXPECT_EQ(end->signal, c.signal);
        }
        expect_put_back(s);
        EXPECT_EQ(s.unread_input(), "");
    }
}

// The system call that process `pid` is blocked in (its number, from /proc), or -1.
long blocked_in_call(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) return -1;
    return number;
}

// Whether `bytes` end inside an escape string (APC or DCS) not yet ended by ST.
bool inside_escape_string(std::string_view bytes) {
    bool open = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') continue;
        if (bytes[i + 1] == '_' || bytes[i + 1] == 'P') open = true;
        if (bytes[i + 1] == '\\') open = false;
    }
    return open;
}

TEST(TerminalExchange, AnEndingSignalEndsItWhileTheTerminalDoesNotRead) {
    struct Case {
        int signal;
        bool reads_again;  // the terminal reads again once the signal is sent
    };
    const Case cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.reads_again ? ", read again" : ", never read again"));
        // Given a kitty terminal with a large window, whose image of the screen at scale 4 is
        // larger than the pseudo-terminal's buffer, with the lesson waiting, its answer in
        PtyOptions options;
        options.answer =
            "\x1b_Gi=" + std::to_string(host::terminal_image_id) + ";OK\x1b\\\x1b[4;1920;2560t\x1b[?62;22c";
        PtySession s(options);
        ASSERT_TRUE(s.wait_until([&] { return s.questions_seen() == 1; }, start_timeout_ms));
        ASSERT_TRUE(s.wait_settled(start_timeout_ms));
        // And the terminal no longer reads, while resizes have the image drawn again until the
        // program blocks writing it (in the write, or in a wait for the terminal) for good: the
        // line discipline's buffer on the terminal's side full, so that the kernel moves no more
        const auto blocked_writing = [&] {
            const long call = blocked_in_call(s.pid());
            return process_state(s.pid()) == 'S' && (call == SYS_write || call == SYS_ppoll) &&
                   s.output_queued() >= 4095;
        };
        s.pause_reading(true);
        bool blocked = false;
        for (int resizes = 1; resizes <= 8 && !blocked; ++resizes) {
            s.resize(80 + resizes, 30);
            blocked = s.wait_until([&] { return blocked_writing(); }, start_timeout_ms) ||
                      (asleep_without_deadline(s.pid()) && blocked_writing());
            ASSERT_TRUE(blocked || asleep_without_deadline(s.pid()))
                << "state " << process_state(s.pid()) << ", call " << blocked_in_call(s.pid());
        }
        ASSERT_TRUE(blocked) << "the program did not block writing";
        // (and once more after a few kilobytes are read: blocked within the image's data)
        ASSERT_GT(s.read_once(3000), 0U);
        ASSERT_TRUE(s.wait_until([&] { return blocked_writing(); }, start_timeout_ms));
        // When the signal is sent
        s.signal(c.signal);
        s.pause_reading(!c.reads_again);
        // Then the program ends by it all the same, its terminal modes put back
        const std::optional<ProgramEnd> end = s.wait_end(end_timeout_ms);
        ASSERT_TRUE(end.has_value()) << "still running after the signal";
        EXPECT_FALSE(end->exited) << "exit status " << end->status;
        EXPECT_EQ(end->signal, c.signal);
        EXPECT_TRUE(same_modes(s.modes_before(), s.modes())) << describe_difference(s.modes_before(), s.modes());
        if (c.reads_again) {
            // And the putting back (the image deleted, the screen left) never lands inside an
            // escape string that the cut left open: the string is ended first
            const std::size_t put_back = s.output().rfind("\x1b_Ga=d,");
            ASSERT_NE(put_back, std::string::npos);
            EXPECT_FALSE(inside_escape_string(std::string_view(s.output()).substr(0, put_back)));
            EXPECT_FALSE(s.screen().alternate_screen());
        }
    }
}

TEST(TerminalExchange, AStopDuringTheExchangeTakesTheAnswerAfterTheContinueOrAsksAgain) {
    struct Case {
        const char* meanwhile;
        bool shell_takes_it;  // the answer read by the shell while the program is stopped
        int questions;        // asked in all
    };
    const Case cases[] = {{"the shell takes the answer", true, 2}, {"the answer waits in the input", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        // Given the program as a foreground job on a terminal with the keyboard protocol,
        // stopped while its questions wait for their answer
        PtyOptions options;
        options.keyboard_protocol = true;
        options.answers_held = true;
        ForegroundJob job_of_shell(options);
        PtySession s(options);
        const pid_t job = job_of_shell.pid(start_timeout_ms);
        ASSERT_GT(job, 0);
        ASSERT_TRUE(s.wait_until([&] { return s.questions_seen() == 1; }, start_timeout_ms));
        ::kill(job, SIGTSTP);
        ASSERT_TRUE(
            s.wait_until([&] { return process_state(job) == 'T' && !s.screen().alternate_screen(); }, end_timeout_ms));
        // When the answer comes while it is stopped
        s.release_answers();
        s.hold_answers(false);
        if (c.shell_takes_it) {
            EXPECT_NE(s.unread_input().find("\x1b[?1;2c"), std::string::npos) << "the shell found no answer";
        }
        // Then after the continue the keyboard protocol's flags follow the answer, asked again
        // where it went to the shell
        ::kill(job, SIGCONT);
        EXPECT_TRUE(
            s.wait_until([&] { return s.screen().keyboard_flags(true) == 1 && shows_prompt(s); }, end_timeout_ms))
            << "questions asked " << s.questions_seen() << ", flags " << s.screen().keyboard_flags(true);
        EXPECT_EQ(s.questions_seen(), c.questions);
        s.send("\x1b[27u");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        expect_put_back(s);
        EXPECT_EQ(s.screen().keyboard_stack_depth(true), 0U);
        EXPECT_EQ(s.unread_input(), "");
    }
}

TEST(TerminalExchange, ShiftRightOnRxvtTypedAheadEndsTheWaitAndTheRestReachTheShell) {
    PtyOptions options;
    options.child_main = in_dash("\"$0\"; read line; printf '[%s]' \"$line\"");
    PtySession s(options);
    ASSERT_TRUE(reaches_key_wait(s));
    s.send("\x1b[cb\r");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    EXPECT_NE(s.output().find("[b]"), std::string::npos) << "the shell did not read b";
    expect_put_back(s);
}

TEST(TerminalExchange, TheCursorIsLeftHiddenWhereItWasHidden) {
    struct Case {
        const char* before;
        const char* script;
        bool visible_after;
    };
    const Case cases[] = {
        {"shown", "\"$0\"", true},
        {"hidden", "printf '\\033[?25l'; \"$0\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        PtyOptions options;
        options.child_main = in_dash(c.script);
        PtySession s(options);
        ASSERT_TRUE(reaches_key_wait(s));
        const std::optional<pid_t> program = child_of(s.pid(), start_timeout_ms);
        ASSERT_TRUE(program.has_value());
        ASSERT_TRUE(s.wait_settled(start_timeout_ms, *program));
        s.send("a");
        expect_exit_zero(s.wait_end(end_timeout_ms));
        EXPECT_FALSE(s.screen().alternate_screen());
        EXPECT_EQ(s.screen().cursor_visible(), c.visible_after);
        EXPECT_TRUE(same_modes(s.modes_before(), s.modes())) << describe_difference(s.modes_before(), s.modes());
    }
}

// --- terminal sizes

TEST(TerminalProgram, ATerminalLargerThanTheScreenIsBlackToItsEdgesAndGetsItsOwnScreenBack) {
    // Given a 100 x 40 terminal whose own background is not black, with a line on its screen
    PtyOptions options;
    options.columns = 100;
    options.rows = 40;
    const std::string program = quelfar_binary();
    options.child_main = [&] {
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "the shell's line\r\n", 18);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        return 127;
    };
    PtySession s(options);
    ASSERT_TRUE(reaches_key_wait(s));
    // Then every cell beyond the 80 x 30 of the screen is black too
    const auto black_beyond = [&](int columns, int rows) {
        for (int row = 0; row < rows; ++row) {
            for (int column = row < 30 ? 80 : 0; column < columns; ++column) {
                if (s.screen().cell(row, column).background != 0) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(s.wait_until([&] { return black_beyond(100, 40); }, end_timeout_ms));
    // And after it grows to 120 x 45, the new cells as well
    s.resize(120, 45);
    EXPECT_TRUE(s.wait_until([&] { return black_beyond(120, 45) && shows_prompt(s); }, end_timeout_ms));
    s.send("a");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
    EXPECT_EQ(s.screen().row_text(0), "the shell's line");
}

TEST(TerminalProgram, An80By24TerminalShowsRowsOneTo24) {
    PtyOptions options;
    options.rows = 24;
    PtySession s(options);
    ASSERT_TRUE(reaches_key_wait(s));
    for (int row = 0; row < 24; ++row)
        EXPECT_EQ(s.screen().row_text(row), lesson_cells[static_cast<std::size_t>(row)]) << "row " << row + 1;
}

TEST(TerminalProgram, ASmallTerminalShowsTheTopLeftPartAndAResizeRedrawsTheWhole) {
    // Given a 40 x 10 terminal
    PtyOptions options;
    options.columns = 40;
    options.rows = 10;
    PtySession s(options);
    const auto shows_top_left = [&] {
        for (int row = 0; row < 10; ++row) {
            if (s.screen().row_text(row) != first_columns(lesson_cells[static_cast<std::size_t>(row)], 40))
                return false;
        }
        return true;
    };
    // (once the whole frame is in: the program asleep in its wait)
    EXPECT_TRUE(s.wait_until([&] { return shows_top_left() && asleep_without_deadline(s.pid()); }, start_timeout_ms));
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(s.screen().row_text(row), first_columns(lesson_cells[static_cast<std::size_t>(row)], 40))
            << "row " << row + 1;
    }
    // When it grows to 80 x 30, the whole screen is drawn
    s.resize(80, 30);
    EXPECT_TRUE(reaches_key_wait(s));
    for (int row = 0; row < 30; ++row)
        EXPECT_EQ(s.screen().row_text(row), lesson_cells[static_cast<std::size_t>(row)]) << "row " << row + 1;
    s.send("a");
    expect_exit_zero(s.wait_end(end_timeout_ms));
    expect_put_back(s);
}

}  // namespace
}  // namespace quelfar::testing
