// The built program as a user starts it, on a machine with no display: no controlling terminal
// and no graphical display, so no screen can show mode 12.
#include <gtest/gtest.h>

#include "tests/support/program_checks.hpp"
#include "tests/support/run_program.hpp"

namespace quelfar::testing {
namespace {

constexpr std::string_view no_display_report = "\r\nIllegal function call in module QUELFAR  at address 0001:0001\r\n";

TEST(ProgramWithoutDisplay, WritesExactlyTheErrorFiveReportAndEndsWithStatusFive) {
    struct Case {
        const char* name;
        ProgramInput input;
    };
    const Case cases[] = {
        {"stdin /dev/null", {ProgramInput::Kind::dev_null, ""}},
        {"stdin a pipe with one byte", {ProgramInput::Kind::pipe, "x"}},
        {"stdin an empty pipe", {ProgramInput::Kind::pipe, ""}},
        {"stdin closed", {ProgramInput::Kind::closed, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_program(program_path(), c.input);
        expect_exit_status(run, illegal_function_call_status);
        EXPECT_EQ(run.stdout_bytes, no_display_report);
    }
}

}  // namespace
}  // namespace quelfar::testing
