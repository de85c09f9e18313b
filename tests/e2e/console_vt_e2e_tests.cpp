// The program on a real Linux console (a VT with fbcon), in a virtual machine
// (tests/support/console_vm.hpp): the lesson drawn in the console's cells, in UTF-8 whatever the
// locale, and the console left as the lesson's machine left its text screen on every way out:
// empty, the cursor at the top left, the colours reset.
//
// QUELFAR_CONSOLE_PROGRAM=PATH runs these tests against another build's program.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/console_vm.hpp"
#include "tests/support/lesson_cells.hpp"

namespace quelfar::testing {
namespace {

// The VM, booted; the test stops with what the serial line said where it did not boot.
#define ASSERT_BOOTED(vm) ASSERT_TRUE((vm).booted()) << (vm).failure()

// Starts the lesson on tty1 with `environment` and waits for it to sleep in its key wait.
std::optional<int> start_lesson(ConsoleVm& vm, const std::string& environment) {
    const std::optional<int> pid = vm.start_on_tty1("env TERM=linux " + environment + " quelfar");
    if (pid && vm.await_sleep(*pid)) return pid;
    return std::nullopt;
}

// The lesson's cells: every row of the table, and beyond the 80 x 30 cells nothing but blanks.
void expect_lesson(const ConsoleScreen& screen) {
    ASSERT_GE(screen.rows, lesson_cell_rows);
    ASSERT_GE(screen.columns, lesson_cell_columns);
    for (int row = 0; row < lesson_cell_rows; ++row) {
        EXPECT_EQ(screen.row_text(row, lesson_cell_columns), lesson_cells[static_cast<std::size_t>(row)])
            << "row " << row + 1 << " of\n"
            << screen.dump();
    }
    int written_beyond = 0;
    for (int row = 0; row < screen.rows; ++row) {
        for (int column = row < lesson_cell_rows ? lesson_cell_columns : 0; column < screen.columns; ++column) {
            if (screen.character(row, column) != U' ' || (screen.colour(row, column) & 0xF0) != 0) ++written_beyond;
        }
    }
    EXPECT_EQ(written_beyond, 0) << "cells beyond the lesson's that are not blank on black";
}

// The console as the lesson's machine left its text screen: every cell blank in the default
// colours, the cursor at the top left; and what is written next comes there, in those colours.
void expect_left_empty(ConsoleVm& vm, const std::string& way) {
    SCOPED_TRACE(way);
    const std::optional<ConsoleScreen> screen = vm.screen();
    ASSERT_TRUE(screen) << vm.failure();
    int written = 0;
    for (int row = 0; row < screen->rows; ++row) {
        for (int column = 0; column < screen->columns; ++column) {
            if (screen->character(row, column) != U' ' || screen->colour(row, column) != console_default_colours)
                ++written;
        }
    }
    EXPECT_EQ(written, 0) << "cells that are not blank in the default colours, of\n" << screen->dump();
    EXPECT_EQ(screen->cursor_row, 0);
    EXPECT_EQ(screen->cursor_column, 0);
    ASSERT_TRUE(vm.run("printf x >/dev/tty1"));
    const std::optional<ConsoleScreen> after = vm.screen();
    ASSERT_TRUE(after) << vm.failure();
    EXPECT_EQ(after->character(0, 0), U'x');
    EXPECT_EQ(after->colour(0, 0), console_default_colours);
    // The next lesson starts on an empty console again.
    ASSERT_TRUE(vm.run("printf '\\033[H\\033[2J' >/dev/tty1"));
}

// How many of the picture's pixels are not black, outside the top-left cell (8 x 16 pixels) where
// the cursor blinks.
int lit_pixels_outside_cursor(const ConsolePicture& picture) {
    int lit = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (x < 8 && y < 16) continue;
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) *
                3;
            if (picture.rgb[at] != 0 || picture.rgb[at + 1] != 0 || picture.rgb[at + 2] != 0) ++lit;
        }
    }
    return lit;
}

const std::filesystem::path pictures = std::filesystem::path(QUELFAR_BINARY_DIR) / "console-vm";

TEST(ConsoleVt, ShowsTheLessonInCellsAndAKeyLeavesTheConsoleEmpty) {
    ConsoleVm vm;
    ASSERT_BOOTED(vm);
    ASSERT_TRUE(start_lesson(vm, "LANG=C.UTF-8")) << vm.failure();
    const std::optional<ConsoleScreen> lesson = vm.screen();
    ASSERT_TRUE(lesson) << vm.failure();
    expect_lesson(*lesson);
    // The display shows it: the title's letters are lit, a person can look at the picture.
    const std::optional<ConsolePicture> shown = vm.screendump(pictures / "console-lesson.ppm");
    ASSERT_TRUE(shown) << vm.failure();
    EXPECT_GT(lit_pixels_outside_cursor(*shown), 1000);

    ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
    const std::optional<int> status = vm.wait_exit();
    ASSERT_TRUE(status) << vm.failure();
    EXPECT_EQ(*status, 0);
    const std::optional<ConsolePicture> left = vm.screendump(pictures / "console-left.ppm");
    ASSERT_TRUE(left) << vm.failure();
    EXPECT_EQ(lit_pixels_outside_cursor(*left), 0) << "the display still shows something";
    expect_left_empty(vm, "after a key");
}

// The console stays in UTF-8 whatever the locale, and ignores the DEC line drawing there: a
// locale whose set is ASCII gets the very cells and colours of a UTF-8 one.
TEST(ConsoleVt, TheCLocaleShowsTheSameScreenAsAUtf8One) {
    ConsoleVm vm;
    ASSERT_BOOTED(vm);
    std::optional<ConsoleScreen> screens[2];
    const char* const locales[2] = {"LANG=C.UTF-8", "LANG=C"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(locales[i]);
        ASSERT_TRUE(start_lesson(vm, locales[i])) << vm.failure();
        screens[i] = vm.screen();
        ASSERT_TRUE(screens[i]) << vm.failure();
        ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
        const std::optional<int> status = vm.wait_exit();
        ASSERT_TRUE(status) << vm.failure();
        EXPECT_EQ(*status, 0);
        expect_left_empty(vm, locales[i]);
    }
    expect_lesson(*screens[1]);
    EXPECT_EQ(screens[1]->text, screens[0]->text) << "LANG=C shows\n" << screens[1]->dump();
    EXPECT_EQ(screens[1]->colours, screens[0]->colours);
}

// Every way out leaves the console empty: signals from outside (the shell sees 128 + n), a crash
// and the end of redirected input.
TEST(ConsoleVt, EveryWayOutLeavesTheConsoleEmpty) {
    ConsoleVm vm;
    ASSERT_BOOTED(vm);
    struct Way {
        const char* what;
        const char* signal;  // sent from the guest's shell, or nullptr
        int status;
    };
    // (Not SIGINT or SIGQUIT: a shell starts a background job with them ignored, and the
    // program keeps what it was started with.)
    // SIGSEGV stands for a crash: the signal owner's handler puts the console back on the
    // alternate stack and ends the program by it again.
    const Way signals[] = {
        {"SIGTERM", "TERM", 143}, {"SIGHUP", "HUP", 129}, {"SIGUSR1", "USR1", 138}, {"SIGSEGV", "SEGV", 139}};
    for (const Way& way : signals) {
        SCOPED_TRACE(way.what);
        const std::optional<int> pid = start_lesson(vm, "LANG=C.UTF-8");
        ASSERT_TRUE(pid) << vm.failure();
        ASSERT_TRUE(vm.run("kill -" + std::string(way.signal) + " " + std::to_string(*pid))) << vm.failure();
        const std::optional<int> status = vm.wait_exit();
        ASSERT_TRUE(status) << vm.failure();
        EXPECT_EQ(*status, way.status);
        expect_left_empty(vm, way.what);
    }

    // Its standard input at its end: it shows the screen and ends at once.
    const std::optional<int> pid = vm.start_on_tty1("sh -c 'exec env TERM=linux LANG=C.UTF-8 quelfar </dev/null'");
    ASSERT_TRUE(pid) << vm.failure();
    const std::optional<int> status = vm.wait_exit();
    ASSERT_TRUE(status) << vm.failure();
    EXPECT_EQ(*status, 0);
    expect_left_empty(vm, "at the end of input");
}

// Stopped from outside, the program leaves the console empty until it continues, and then draws
// the lesson again. It runs as a job of a shell with job control, as at a login: a stop sent to a
// session's own leader would be discarded by the kernel (its process group is orphaned). The
// shell stops itself once the job has stopped, and continued, brings it back with `fg`.
TEST(ConsoleVt, AStopLeavesTheConsoleEmptyUntilTheProgramContinues) {
    ConsoleVm vm;
    ASSERT_BOOTED(vm);
    const std::optional<int> shell = vm.start_on_tty1(
        "sh -c 'exec 2>/dev/null; set -m; env TERM=linux LANG=C.UTF-8 quelfar; kill -STOP $$; fg >/dev/null'");
    ASSERT_TRUE(shell) << vm.failure();
    const std::optional<std::vector<std::string>> child = vm.run("child_of " + std::to_string(*shell) + " 30");
    ASSERT_TRUE(child && !child->empty() && child->back().starts_with("quelfar-vm: child ")) << vm.failure();
    const int lesson = std::stoi(child->back().substr(std::string_view("quelfar-vm: child ").size()));
    ASSERT_TRUE(vm.await_sleep(lesson)) << vm.failure();

    ASSERT_TRUE(vm.run("kill -TSTP " + std::to_string(lesson) + " && await_stop " + std::to_string(lesson) +
                       " 30 && await_stop " + std::to_string(*shell) + " 30"))
        << vm.failure();
    expect_left_empty(vm, "stopped");

    ASSERT_TRUE(vm.run("kill -CONT " + std::to_string(*shell))) << vm.failure();
    ASSERT_TRUE(vm.await_sleep(lesson)) << vm.failure();
    const std::optional<ConsoleScreen> again = vm.screen();
    ASSERT_TRUE(again) << vm.failure();
    expect_lesson(*again);
    ASSERT_TRUE(vm.send_keys({"ret"})) << vm.failure();
    const std::optional<int> status = vm.wait_exit();
    ASSERT_TRUE(status) << vm.failure();
    EXPECT_EQ(*status, 0);
    expect_left_empty(vm, "after the stop and a key");
}

// The console's mode is put back as found, whatever its keyboard's: UTF-8, or 8-bit (as
// unicode_stop leaves it), where the program may read the console's mode (as root); for a user,
// the mode that goes with the keyboard's (unicode_stop switches both). The lesson itself is drawn
// in UTF-8 either way. After the end, "é" written in UTF-8 takes one cell
// in UTF-8 mode and two in 8-bit mode.
TEST(ConsoleVt, TheConsolesModeIsPutBackAsFound) {
    ConsoleVmOptions options;
    options.tools = {std::string(QUELFAR_BINARY_DIR) + "/quelfar-console-kbmode"};
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    struct Found {
        const char* what;
        const char* set_up;  // shell code run in the guest before the lesson
        bool as_user;        // run by a user, who may not read the console's mode: the keyboard's tells it
        int cells_of_e_acute;
    };
    const Found cases[] = {
        {"UTF-8, keys in UTF-8", "quelfar-console-kbmode unicode </dev/tty1; printf '\\033%%G' >/dev/tty1", false, 1},
        {"8-bit, keys in 8 bits", "quelfar-console-kbmode xlate </dev/tty1; printf '\\033%%@' >/dev/tty1", false, 2},
        {"UTF-8, keys in 8 bits", "quelfar-console-kbmode xlate </dev/tty1; printf '\\033%%G' >/dev/tty1", false, 1},
        {"8-bit, keys in UTF-8", "quelfar-console-kbmode unicode </dev/tty1; printf '\\033%%@' >/dev/tty1", false, 2},
        {"a user's, UTF-8", "quelfar-console-kbmode unicode </dev/tty1; printf '\\033%%G' >/dev/tty1", true, 1},
        {"a user's, 8-bit", "quelfar-console-kbmode xlate </dev/tty1; printf '\\033%%@' >/dev/tty1", true, 2},
    };
    for (const Found& found : cases) {
        SCOPED_TRACE(found.what);
        ASSERT_TRUE(vm.run(found.set_up)) << vm.failure();
        const std::optional<int> pid =
            found.as_user ? vm.start_on_tty1("su -s /bin/sh user -c 'exec env TERM=linux LANG=C quelfar'")
                          : vm.start_on_tty1("env TERM=linux LANG=C quelfar");
        ASSERT_TRUE(pid && vm.await_sleep(*pid)) << vm.failure();
        const std::optional<ConsoleScreen> lesson = vm.screen();
        ASSERT_TRUE(lesson) << vm.failure();
        expect_lesson(*lesson);
        ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
        const std::optional<int> status = vm.wait_exit();
        ASSERT_TRUE(status) << vm.failure();
        EXPECT_EQ(*status, 0);
        ASSERT_TRUE(vm.run("printf '\\303\\251' >/dev/tty1")) << vm.failure();
        const std::optional<ConsoleScreen> after = vm.screen();
        ASSERT_TRUE(after) << vm.failure();
        EXPECT_EQ(after->cursor_row, 0);
        EXPECT_EQ(after->cursor_column, found.cells_of_e_acute) << after->dump();
        ASSERT_TRUE(vm.run("printf '\\033[H\\033[2J' >/dev/tty1")) << vm.failure();
    }
}

}  // namespace
}  // namespace quelfar::testing
