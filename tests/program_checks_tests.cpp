// The end-to-end tests' checks of how the program ended: each end that is not an exit with the
// status asked for fails, and says how the program did end.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "tests/support/program_checks.hpp"

namespace quelfar::testing {
namespace {

// Each row builds the end by hand, so no program is started. The two mismatched exits go both
// ways, 5 for 0 and 0 for 5, so a check that merely looked for zero would fail here.
TEST(ProgramChecks, OnlyAnExitWithTheStatusAskedForPassesAndAFailureSaysHowItEnded) {
    struct Case {
        const char* name;
        // Empty stands for a program that has not ended, which must fail whatever status is
        // wanted.
        std::optional<ProgramEnd> end;
        int wanted;
        bool passes;
        std::string message;
    };
    const Case cases[] = {
        {"exit 0, 0 wanted", ProgramEnd{true, 0, 0}, 0, true, ""},
        {"exit 5, 5 wanted", ProgramEnd{true, 5, 0}, 5, true, ""},
        {"exit 5, 0 wanted", ProgramEnd{true, 5, 0}, 0, false, "exit status 5, not 0"},
        {"exit 0, 5 wanted", ProgramEnd{true, 0, 0}, 5, false, "exit status 0, not 5"},
        {"ended by SIGTERM", ProgramEnd{false, 0, SIGTERM}, 0, false, "ended by signal 15"},
        {"still running", std::nullopt, 0, false, "still running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ::testing::AssertionResult result = exited_with(c.end, c.wanted);
        // An AssertionResult converts to bool only explicitly, hence the cast.
        EXPECT_EQ(static_cast<bool>(result), c.passes);
        // The whole message is compared, so a passing check must leave it empty.
        EXPECT_EQ(std::string(result.message()), c.message);
    }
}

TEST(ProgramChecks, AProgramRunOrALaunchedProgramThatDidNotEndFailsAsStillRunning) {
    ProgramRun timed_out;
    timed_out.timed_out = true;
    EXPECT_EQ(std::string(exited_with(timed_out, 0).message()), "still running");
    ProgramRun exited;
    exited.exited = true;
    exited.exit_status = 0;
    EXPECT_TRUE(exited_with(exited, 0));
    EXPECT_FALSE(exited_with(exited, 1));

    // A default Ending has to read as not ended, or a program still running could pass for one
    // that exited with 0.
    Ending running;
    EXPECT_EQ(std::string(exited_with(running, 0).message()), "still running");
    // The -1 is no exit status here: with a signal as the cause, only the signal's number may
    // reach the message.
    const Ending signalled{true, false, -1, SIGKILL};
    EXPECT_EQ(std::string(exited_with(signalled, 0).message()), "ended by signal 9");
}

TEST(ProgramChecks, AFailedCheckIsReportedAtTheCallersLineWithHowTheProgramEnded) {
    ::testing::TestPartResultArray results;
    int line = 0;
    {
        // The reporter takes over failures until its scope closes, so the expected failure does
        // not fail this test. The checks on results come after the scope, where failures count
        // again.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // clang-format off
        line = __LINE__; expect_exit_status(ProgramEnd{true, 1, 0}, 5);
        // clang-format on
        expect_exit_zero(ProgramEnd{true, 0, 0});
    }
    // Two checks ran inside the scope, and exactly one result shows that the matching
    // expect_exit_zero reported nothing.
    ASSERT_EQ(results.size(), 1);
    const ::testing::TestPartResult& failure = results.GetTestPartResult(0);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_EQ(failure.line_number(), line);
    // Only the end of the path is looked for, as the directory before it depends on how the
    // compiler was called.
    EXPECT_NE(std::string(failure.file_name()).find("program_checks_tests.cpp"), std::string::npos)
        << failure.file_name();
    EXPECT_NE(std::string(failure.message()).find("exit status 1, not 5"), std::string::npos) << failure.message();
}

}  // namespace
}  // namespace quelfar::testing
