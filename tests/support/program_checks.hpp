// The checks every end-to-end test makes of the program it ran: how it ended (exited, and with
// which status), that the terminal is as the program found it, and that a waiting program sleeps.
// Each failure is reported at the line of the test that called the check.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {

// Where a check was called from, for its failure message: the caller's file and line, taken as a
// default argument (as std::source_location would, which clang 14 with libstdc++ 12 lacks).
struct CallSite {
    const char* file;
    int line;
    static constexpr CallSite current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return CallSite{file, line};
    }
};

// The exit status after the report of error 5, "Illegal function call": the error's number.
inline constexpr int illegal_function_call_status = 5;

// Whether the program ended by exiting with `status`; otherwise the message says how it ended
// (still running, by which signal, or with which status).
::testing::AssertionResult exited_with(const std::optional<ProgramEnd>& end, int status);
::testing::AssertionResult exited_with(const ProgramRun& run, int status);
::testing::AssertionResult exited_with(const Ending& ending, int status);

// A failure at the caller's line unless the program exited with `status` (0 for expect_exit_zero).
void expect_exit_status(const std::optional<ProgramEnd>& end, int status, CallSite where = CallSite::current());
void expect_exit_status(const ProgramRun& run, int status, CallSite where = CallSite::current());
void expect_exit_status(const Ending& ending, int status, CallSite where = CallSite::current());
void expect_exit_zero(const std::optional<ProgramEnd>& end, CallSite where = CallSite::current());
void expect_exit_zero(const ProgramRun& run, CallSite where = CallSite::current());
void expect_exit_zero(const Ending& ending, CallSite where = CallSite::current());

// The terminal's modes are those it had before the program started.
void expect_modes_put_back(PtySession& s, CallSite where = CallSite::current());
// The terminal is as the program found it: the same modes, the normal screen, the cursor shown,
// every entry to the alternate screen left again.
void expect_put_back(PtySession& s, CallSite where = CallSite::current());

// How long a check waits for a program to be asleep in its wait (with what it was sent read).
inline constexpr int settle_timeout_ms = 5000;

// The program of `s`, waiting for a key, is woken a few times at most (4) over two seconds of
// waiting, counted from when it is asleep in its wait: it sleeps there instead of looking again
// and again.
void expect_sleeps_while_waiting(PtySession& s, CallSite where = CallSite::current());

// The state letter of process `pid` in /proc (R, S, T, ...); '?' when it is gone.
char process_state(pid_t pid);

// Runs `script` in dash, a shell that puts no terminal modes back itself, with $0 the built
// program; for a PtySession's child_main.
std::function<int()> in_dash(std::string script);

}  // namespace quelfar::testing
