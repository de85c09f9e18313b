/*
 * Judges how a program ended and in what state it left its terminal, and reads from /proc whether
 * it sleeps. Three different records of an ending are reduced to the same five values, so that one
 * function words every verdict. The exited_with forms return that verdict, while the expect_ forms
 * report it as a failure at the call site handed down to them. Such a failure does not end the
 * test, so one call can report several.
 */
#include "tests/support/program_checks.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace quelfar::testing {

namespace {

::testing::AssertionResult exit_of(bool ended, bool exited, int exit_status, int signal, int status) {
    // The order matters: a signal or a status means something only once the program has ended, and
    // the status only if it exited by itself.
    if (!ended) return ::testing::AssertionFailure() << "still running";
    if (!exited) return ::testing::AssertionFailure() << "ended by signal " << signal;
    if (exit_status != status) {
        return ::testing::AssertionFailure() << "exit status " << exit_status << ", not " << status;
    }
    return ::testing::AssertionSuccess();
}

// Callers pass their own `where` on; leaving it to the default argument would name a line of these
// helpers instead of the test's.
void report_at(const CallSite& where, const ::testing::AssertionResult& result) {
    if (!result) ADD_FAILURE_AT(where.file, where.line) << result.message();
}

}  // namespace

::testing::AssertionResult exited_with(const std::optional<ProgramEnd>& end, int status) {
    // No record means not ended yet; the zeros only fill places that are not looked at then.
    if (!end) return exit_of(false, false, 0, 0, status);
    return exit_of(true, end->exited, end->status, end->signal, status);
}

::testing::AssertionResult exited_with(const ProgramRun& run, int status) {
    // A run that hit its time limit is reported as still running, whatever its other fields hold.
    return exit_of(!run.timed_out, run.exited, run.exit_status, run.signal, status);
}

::testing::AssertionResult exited_with(const Ending& ending, int status) {
    return exit_of(ending.ended, ending.exited, ending.exit_status, ending.signal, status);
}

void expect_exit_status(const std::optional<ProgramEnd>& end, int status, CallSite where) {
    report_at(where, exited_with(end, status));
}
void expect_exit_status(const ProgramRun& run, int status, CallSite where) {
    report_at(where, exited_with(run, status));
}
void expect_exit_status(const Ending& ending, int status, CallSite where) {
    report_at(where, exited_with(ending, status));
}
void expect_exit_zero(const std::optional<ProgramEnd>& end, CallSite where) { expect_exit_status(end, 0, where); }
void expect_exit_zero(const ProgramRun& run, CallSite where) { expect_exit_status(run, 0, where); }
void expect_exit_zero(const Ending& ending, CallSite where) { expect_exit_status(ending, 0, where); }

void expect_modes_put_back(PtySession& s, CallSite where) {
    if (!same_modes(s.modes_before(), s.modes())) {
        report_at(where, ::testing::AssertionFailure() << describe_difference(s.modes_before(), s.modes()));
    }
}

void expect_put_back(PtySession& s, CallSite where) {
    expect_modes_put_back(s, where);
    const TerminalScreen& screen = s.screen();
    if (screen.alternate_screen()) report_at(where, ::testing::AssertionFailure() << "still on the alternate screen");
    if (!screen.cursor_visible()) report_at(where, ::testing::AssertionFailure() << "the cursor is still hidden");
    // Counted apart from the screen showing now: two entries and one exit fail here even if the
    // normal screen is back.
    if (screen.alternate_screen_exits() != screen.alternate_screen_entries()) {
        report_at(where, ::testing::AssertionFailure()
                             << "the alternate screen entered " << screen.alternate_screen_entries() << " times, left "
                             << screen.alternate_screen_exits() << " times");
    }
}

void expect_sleeps_while_waiting(PtySession& s, CallSite where) {
    // The count starts once the program is asleep in its wait, so that its start-up (slow on a
    // loaded machine) is not counted, and a program that never sleeps fails here.
    if (!s.wait_settled(settle_timeout_ms)) {
        report_at(where, ::testing::AssertionFailure()
                             << "the program was not asleep in its wait within " << settle_timeout_ms
                             << " ms (ended: " << s.end().has_value() << ")");
        return;
    }
    // The kernel's count only grows, and goes up when a thread gives up the processor to wait, so
    // the difference is about the number of wake-ups. From 120 to 123 passes; a program looking
    // every 100 ms would add about 20.
    const std::optional<long> before = voluntary_context_switches(s.pid());
    s.pump_for(2000);
    const std::optional<long> after = voluntary_context_switches(s.pid());
    // Without both counts there is no difference to judge, so a vanished program is a failure of
    // its own.
    if (!before || !after) {
        report_at(where, ::testing::AssertionFailure() << "the program was gone before two seconds of waiting");
    } else if (*after - *before > 4) {
        report_at(where, ::testing::AssertionFailure()
                             << "woken " << (*after - *before) << " times in two seconds of waiting (4 at most)");
    }
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state ...", and the name may itself hold blanks and brackets, so
    // the last ')' is sought. In "7 (sh) S 1" it is at 5 and the state at 7. A file that cannot be
    // read gives empty text and so '?'.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

std::function<int()> in_dash(std::string script) {
    // The script is moved into the closure, which runs later, when the caller's string may be
    // gone.
    return [script = std::move(script)] {
        const std::string program = quelfar_binary();
        ::execl("/bin/dash", "dash", "-c", script.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails, as it does not return otherwise; 127 is the shell's own
        // status for a command not found.
        return 127;
    };
}

}  // namespace quelfar::testing
