// The program on a Linux console whose display it can take (host/console/), in a virtual machine
// (tests/support/console_vm.hpp): the lesson's own screen, read back from qemu's screendump pixel
// for pixel, at 640 x 480 on bochs and virtio-gpu and at a whole scale on a display without that
// mode; Ctrl-Alt-F2 and back; and the console given back exactly as it was (its text, colours and
// cursor read back from /dev/vcsa1, and its picture) on every way out, a kill included. Where the
// display cannot be taken (no VT, another VT showing, no access to the card, another program its
// master), the terminal host draws its cells and the display stays as it was.
//
// QUELFAR_CONSOLE_PROGRAM=PATH runs these tests against another build's program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "image/png_image.hpp"
#include "lesson/lesson.hpp"
#include "platform/machine.hpp"
#include "tests/support/console_vm.hpp"
#include "tests/support/lesson_cells.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/window_read_back.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;

#define ASSERT_BOOTED(vm) ASSERT_TRUE((vm).booted()) << (vm).failure()

const std::filesystem::path pictures = std::filesystem::path(QUELFAR_BINARY_DIR) / "console-vm";

// The lesson's screen at its key wait, drawn by the headless host.
Framebuffer lesson_screen() {
    host::HeadlessHost headless;
    headless.empty_looks_allowed = 0;
    try {
        lesson::start_program(headless);
    } catch (const host::HeadlessStall&) {
    }
    return platform::machine().framebuffer;
}

image::RgbImage image_of(const ConsolePicture& picture) {
    image::RgbImage out;
    out.width_px = picture.width;
    out.height_px = picture.height;
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        out.pixels.push_back(image::Rgb{picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]});
    return out;
}

// Some text in colours, the cursor after it: what was on the console before the lesson.
void write_console(ConsoleVm& vm, int vt = 1) {
    ASSERT_TRUE(
        vm.run("printf '\\033[H\\033[2J\\033[1;33;44mwhat was here\\033[0m\\n\\033[32mgreen\\033[0m "
               "and grey\\n$ ' >/dev/tty" +
               std::to_string(vt)))
        << vm.failure();
}

// The cells, colours and cursor of two readings alike.
void expect_same_console(const ConsoleScreen& found, const ConsoleScreen& now) {
    EXPECT_EQ(now.rows, found.rows);
    EXPECT_EQ(now.columns, found.columns);
    EXPECT_EQ(now.cursor_row, found.cursor_row);
    EXPECT_EQ(now.cursor_column, found.cursor_column);
    EXPECT_TRUE(now.text == found.text) << "found\n" << found.dump() << "\nnow\n" << now.dump();
    EXPECT_TRUE(now.colours == found.colours) << "the colours differ";
}

// How many pixels of two pictures differ, outside the cell of the cursor (8 x 16 pixels), which
// blinks.
int pixels_differing(const ConsolePicture& a, const ConsolePicture& b, const ConsoleScreen& cursor) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int differing = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (x / 8 == cursor.cursor_column && y / 16 == cursor.cursor_row) continue;
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x)) * 3;
            if (a.rgb[at] != b.rgb[at] || a.rgb[at + 1] != b.rgb[at + 1] || a.rgb[at + 2] != b.rgb[at + 2]) ++differing;
        }
    }
    return differing;
}

// The console as it was found: its cells, colours and cursor, and its picture.
struct Found {
    ConsoleScreen screen;
    ConsolePicture picture;
};
std::optional<Found> find_console(ConsoleVm& vm, const std::string& name) {
    std::optional<ConsoleScreen> screen = vm.screen();
    std::optional<ConsolePicture> picture = vm.screendump(pictures / (name + "-found.ppm"));
    if (!screen || !picture) return std::nullopt;
    return Found{*screen, *picture};
}

// The console given back: the same cells, colours and cursor, the same picture (the console's own
// mode, its text drawn again).
void expect_given_back(ConsoleVm& vm, const Found& found, const std::string& name) {
    SCOPED_TRACE(name);
    const std::optional<ConsoleScreen> now = vm.screen();
    ASSERT_TRUE(now) << vm.failure();
    expect_same_console(found.screen, *now);
    const std::optional<ConsolePicture> shown = vm.screendump(pictures / (name + "-given-back.ppm"));
    ASSERT_TRUE(shown) << vm.failure();
    EXPECT_EQ(shown->width, found.picture.width);
    EXPECT_EQ(shown->height, found.picture.height);
    EXPECT_EQ(pixels_differing(*shown, found.picture, found.screen), 0) << "the console's picture is not as found";
}

// Whether the display, in a mode of `width` x `height`, shows `expected` at `scale` with its
// top-left corner at (left, top), the rest black: read again while it does not yet (a frame on its
// way to the display), until it does or a bounded number of reads has passed; the last reading
// is compared.
::testing::AssertionResult shows(ConsoleVm& vm, const Framebuffer& expected, int width, int height, int scale, int left,
                                 int top, const std::string& name) {
    ReadBack seen;
    ConsolePicture last;
    for (int reading = 0; reading < 200; ++reading) {
        const std::optional<ConsolePicture> picture = vm.screendump(pictures / (name + ".ppm"));
        if (!picture) return ::testing::AssertionFailure() << vm.failure();
        last = *picture;
        seen = read_back(image_of(*picture), scale, left, top);
        if (picture->width != width || picture->height != height) {
            seen.problem = "the display's mode is not " + std::to_string(width) + " x " + std::to_string(height);
        } else if (seen.problem.empty() && seen.screen.pixels() == expected.pixels()) {
            return ::testing::AssertionSuccess();
        }
    }
    if (!seen.problem.empty()) {
        return ::testing::AssertionFailure()
               << "the display (" << last.width << " x " << last.height << ") does not show the screen at " << scale
               << "x at (" << left << ", " << top << "): " << seen.problem;
    }
    return screens_match(seen.screen, expected, name);
}

// Whether the display is in the lesson's own mode, 640 x 480, and shows `expected` there.
::testing::AssertionResult shows_in_640x480(ConsoleVm& vm, const Framebuffer& expected, const std::string& name) {
    return shows(vm, expected, 640, 480, 1, 0, 0, name);
}

std::optional<int> start_lesson(ConsoleVm& vm, const std::string& command = "env TERM=linux LANG=C.UTF-8 quelfar") {
    const std::optional<int> pid = vm.start_on_tty1(command);
    if (pid && vm.await_sleep(*pid)) return pid;
    return std::nullopt;
}

void expect_ends_with(ConsoleVm& vm, int expected) {
    const std::optional<int> status = vm.wait_exit();
    ASSERT_TRUE(status) << vm.failure();
    EXPECT_EQ(*status, expected);
    // Nothing of it left running: its watcher has ended too.
    EXPECT_TRUE(vm.run("await_none quelfar 30")) << vm.failure();
}

TEST(ConsoleKms, ShowsTheExactScreenAt640x480AndAKeyGivesTheConsoleBack) {
    const Framebuffer expected = lesson_screen();
    for (const ConsoleDisplay display : {ConsoleDisplay::kms_bochs, ConsoleDisplay::kms_virtio}) {
        const std::string name = display == ConsoleDisplay::kms_bochs ? "kms-bochs" : "kms-virtio";
        SCOPED_TRACE(name);
        ConsoleVmOptions options;
        options.display = display;
        ConsoleVm vm(options);
        ASSERT_BOOTED(vm);
        write_console(vm);
        const std::optional<Found> found = find_console(vm, name);
        ASSERT_TRUE(found) << vm.failure();
        ASSERT_NE(found->picture.width, 640) << "the console's own mode is the lesson's: nothing would be switched";

        const std::optional<int> pid = start_lesson(vm);
        ASSERT_TRUE(pid) << vm.failure();
        EXPECT_TRUE(shows_in_640x480(vm, expected, name + "-lesson"));
        // Its watcher, the one process it starts, sleeps in a read meanwhile.
        const std::optional<std::vector<std::string>> watcher = vm.run("child_of " + std::to_string(*pid) + " 30");
        ASSERT_TRUE(watcher && !watcher->empty() && watcher->back().starts_with("quelfar-vm: child ")) << vm.failure();
        EXPECT_TRUE(
            vm.run("await_read " + watcher->back().substr(std::string_view("quelfar-vm: child ").size()) + " 30"))
            << vm.failure();
        // The console drew nothing meanwhile: its text is what was there.
        const std::optional<ConsoleScreen> during = vm.screen();
        ASSERT_TRUE(during) << vm.failure();
        expect_same_console(found->screen, *during);

        ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
        expect_ends_with(vm, 0);
        expect_given_back(vm, *found, name);
    }
}

// A display that offers 1920 x 1080 alone (an EDID with that one mode): the screen at 2x, centred.
TEST(ConsoleKms, AWholeScaleCentredOnBlackWhereTheDisplayHasNo640x480) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::kms_bochs;
    options.kernel_arguments = {"drm.edid_firmware=edid/quelfar-1920x1080.bin"};
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    write_console(vm);
    const std::optional<Found> found = find_console(vm, "kms-1920x1080");
    ASSERT_TRUE(found) << vm.failure();
    ASSERT_EQ(found->picture.width, 1920) << "the display's EDID did not take";
    ASSERT_EQ(found->picture.height, 1080);

    ASSERT_TRUE(start_lesson(vm)) << vm.failure();
    EXPECT_TRUE(shows(vm, lesson_screen(), 1920, 1080, 2, 320, 60, "kms-1920x1080-lesson"));
    ASSERT_TRUE(vm.send_keys({"ret"})) << vm.failure();
    expect_ends_with(vm, 0);
    expect_given_back(vm, *found, "kms-1920x1080");
}

// Ctrl-Alt-F2 shows the other VT, whose keys do not reach the lesson; Ctrl-Alt-F1 shows the
// lesson again, redrawn.
TEST(ConsoleKms, CtrlAltF2ShowsTheOtherVtAndBackTheLessonIsRedrawn) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::kms_bochs;
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    write_console(vm);
    write_console(vm, 2);
    // Kept open, so that the second VT has a line discipline that echoes what is typed there.
    ASSERT_TRUE(vm.run("printf 'the second VT' >/dev/tty2; sleep 3600 </dev/tty2 >/dev/null 2>&1 &")) << vm.failure();
    const std::optional<Found> found = find_console(vm, "kms-switch");
    ASSERT_TRUE(found) << vm.failure();
    const std::optional<int> pid = start_lesson(vm);
    ASSERT_TRUE(pid) << vm.failure();
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(shows_in_640x480(vm, expected, "kms-switch-lesson"));

    ASSERT_TRUE(vm.send_keys({"ctrl", "alt", "f2"})) << vm.failure();
    ASSERT_TRUE(vm.run("await_vt 2 30")) << vm.failure();
    // The second VT's text on the console's own mode; a key there is its own.
    ConsolePicture other;
    for (int reading = 0; reading < 200; ++reading) {
        const std::optional<ConsolePicture> picture = vm.screendump(pictures / "kms-switch-other.ppm");
        ASSERT_TRUE(picture) << vm.failure();
        other = *picture;
        if (other.width == found->picture.width) break;
    }
    EXPECT_EQ(other.width, found->picture.width);
    EXPECT_EQ(other.height, found->picture.height);
    ASSERT_TRUE(vm.send_keys({"b"})) << vm.failure();
    // Echoed by the second VT's line discipline, once the kernel has passed the key on.
    std::optional<ConsoleScreen> second;
    for (int reading = 0; reading < 100; ++reading) {
        second = vm.screen(2);
        ASSERT_TRUE(second) << vm.failure();
        if (second->row_text(2, 20) == "$ the second VTb") break;
    }
    EXPECT_EQ(second->row_text(2, 20), "$ the second VTb") << second->dump();
    ASSERT_TRUE(vm.await_sleep(*pid)) << "the lesson no longer waits: " << vm.failure();

    ASSERT_TRUE(vm.send_keys({"ctrl", "alt", "f1"})) << vm.failure();
    ASSERT_TRUE(vm.run("await_vt 1 30")) << vm.failure();
    EXPECT_TRUE(shows_in_640x480(vm, expected, "kms-switch-back"));

    // The release and acquire signals (SIGRTMIN and the next, 34 and 35 with glibc) sent by
    // another process, with no switch asked for: the lesson stays on the display.
    for (const char* stray : {"34", "35"}) {
        SCOPED_TRACE(std::string("signal ") + stray);
        ASSERT_TRUE(vm.run(std::string("kill -") + stray + " " + std::to_string(*pid))) << vm.failure();
        ASSERT_TRUE(vm.await_sleep(*pid)) << vm.failure();
        EXPECT_TRUE(shows_in_640x480(vm, expected, std::string("kms-stray-") + stray));
    }
    ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
    expect_ends_with(vm, 0);
    expect_given_back(vm, *found, "kms-switch");
}

// Killed, the program cannot put anything back itself: its watcher does, and the next run takes
// the display again.
TEST(ConsoleKms, AKillLeavesAWorkingConsole) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::kms_bochs;
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    write_console(vm);
    const std::optional<Found> found = find_console(vm, "kms-kill");
    ASSERT_TRUE(found) << vm.failure();
    const std::optional<int> pid = start_lesson(vm);
    ASSERT_TRUE(pid) << vm.failure();
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(shows_in_640x480(vm, expected, "kms-kill-lesson"));
    ASSERT_TRUE(vm.run("kill -KILL " + std::to_string(*pid))) << vm.failure();
    expect_ends_with(vm, 137);
    expect_given_back(vm, *found, "kms-kill");

    ASSERT_TRUE(start_lesson(vm)) << vm.failure();
    EXPECT_TRUE(shows_in_640x480(vm, expected, "kms-kill-again"));
    ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
    expect_ends_with(vm, 0);
    expect_given_back(vm, *found, "kms-kill-again");
}

// Signals from outside and a crash give the console back as found; the shell sees 128 + n.
TEST(ConsoleKms, EverySignalGivesTheConsoleBack) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::kms_bochs;
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    write_console(vm);
    const std::optional<Found> found = find_console(vm, "kms-signals");
    ASSERT_TRUE(found) << vm.failure();
    const Framebuffer expected = lesson_screen();
    struct Way {
        const char* signal;
        int status;
    };
    // SIGUSR1 stands for the signals that the VT's switching might be mistaken for; SIGSEGV for a
    // crash, put back on the alternate stack.
    for (const Way way : {Way{"TERM", 143}, Way{"HUP", 129}, Way{"USR1", 138}, Way{"SEGV", 139}}) {
        SCOPED_TRACE(way.signal);
        const std::optional<int> pid = start_lesson(vm);
        ASSERT_TRUE(pid) << vm.failure();
        ASSERT_TRUE(shows_in_640x480(vm, expected, std::string("kms-signal-") + way.signal));
        ASSERT_TRUE(vm.run("kill -" + std::string(way.signal) + " " + std::to_string(*pid))) << vm.failure();
        expect_ends_with(vm, way.status);
        expect_given_back(vm, *found, std::string("kms-signal-") + way.signal);
    }
}

// Stopped from outside, the program gives the console back until it continues, then shows the
// lesson again. (As a job of a shell with job control: see ConsoleVt's test of a stop.)
TEST(ConsoleKms, AStopGivesTheConsoleBackUntilTheProgramContinues) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::kms_bochs;
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    write_console(vm);
    const std::optional<Found> found = find_console(vm, "kms-stop");
    ASSERT_TRUE(found) << vm.failure();
    const std::optional<int> shell = vm.start_on_tty1(
        "sh -c 'exec 2>/dev/null; set -m; env TERM=linux LANG=C.UTF-8 quelfar; kill -STOP $$; fg >/dev/null'");
    ASSERT_TRUE(shell) << vm.failure();
    const std::optional<std::vector<std::string>> child = vm.run("child_of " + std::to_string(*shell) + " 30");
    ASSERT_TRUE(child && !child->empty() && child->back().starts_with("quelfar-vm: child ")) << vm.failure();
    const int lesson = std::stoi(child->back().substr(std::string_view("quelfar-vm: child ").size()));
    ASSERT_TRUE(vm.await_sleep(lesson)) << vm.failure();
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(shows_in_640x480(vm, expected, "kms-stop-lesson"));

    ASSERT_TRUE(vm.run("kill -TSTP " + std::to_string(lesson) + " && await_stop " + std::to_string(lesson) +
                       " 30 && await_stop " + std::to_string(*shell) + " 30"))
        << vm.failure();
    expect_given_back(vm, *found, "kms-stopped");

    ASSERT_TRUE(vm.run("kill -CONT " + std::to_string(*shell))) << vm.failure();
    ASSERT_TRUE(vm.await_sleep(lesson)) << vm.failure();
    EXPECT_TRUE(shows_in_640x480(vm, expected, "kms-stop-continued"));
    ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
    expect_ends_with(vm, 0);
}

// Without a card (no KMS), /dev/fb0 at its mode: the screen at the largest whole scale, centred.
TEST(ConsoleKms, TheFramebufferDeviceShowsTheScreenWhereThereIsNoCard) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::fbdev;
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);
    write_console(vm);
    const std::optional<Found> found = find_console(vm, "fbdev");
    ASSERT_TRUE(found) << vm.failure();
    ASSERT_GE(found->picture.width, 640);
    ASSERT_GE(found->picture.height, 480);
    const int scale = std::min(found->picture.width / 640, found->picture.height / 480);
    ASSERT_TRUE(start_lesson(vm)) << vm.failure();
    EXPECT_TRUE(shows(vm, lesson_screen(), found->picture.width, found->picture.height, scale,
                      (found->picture.width - 640 * scale) / 2, (found->picture.height - 480 * scale) / 2,
                      "fbdev-lesson"));
    ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
    expect_ends_with(vm, 0);
    expect_given_back(vm, *found, "fbdev");
}

// The lesson's cells, row by row, on VT `vt`.
void expect_lesson_cells(ConsoleVm& vm, int vt) {
    const std::optional<ConsoleScreen> screen = vm.screen(vt);
    ASSERT_TRUE(screen) << vm.failure();
    ASSERT_GE(screen->rows, lesson_cell_rows);
    for (int row = 0; row < lesson_cell_rows; ++row) {
        EXPECT_EQ(screen->row_text(row, lesson_cell_columns), lesson_cells[static_cast<std::size_t>(row)])
            << "row " << row + 1 << " of\n"
            << screen->dump();
    }
}

// Where the display cannot be taken, the terminal host serves the run and the display shows the
// console as it was; where nothing refuses, the same machine shows the lesson's own screen.
TEST(ConsoleKms, WhereTheDisplayCannotBeTakenTheTerminalDrawsAndTheDisplayStays) {
    ConsoleVmOptions options;
    options.display = ConsoleDisplay::kms_bochs;
    options.tools = {std::string(QUELFAR_BINARY_DIR) + "/quelfar-console-drm-master"};
    ConsoleVm vm(options);
    ASSERT_BOOTED(vm);

    // Not the console: the second serial line, a terminal that is no VT.
    {
        SCOPED_TRACE("on a serial line");
        write_console(vm);
        const std::optional<Found> found = find_console(vm, "refused-serial");
        ASSERT_TRUE(found) << vm.failure();
        const std::optional<std::vector<std::string>> started = vm.run(
            "stty -F /dev/ttyS1 115200 raw -echo; "
            "(setsid -c env TERM=linux LANG=C.UTF-8 quelfar </dev/ttyS1 >/dev/ttyS1 2>&1; "
            "echo \"quelfar-vm: exit $?\") & sleep 0; until pidof quelfar >/dev/null; do usleep 10000; done; "
            "echo \"quelfar-vm: pid $(pidof quelfar)\"");
        ASSERT_TRUE(started && !started->empty()) << vm.failure();
        const int pid = std::stoi(started->back().substr(std::string_view("quelfar-vm: pid ").size()));
        ASSERT_TRUE(vm.await_sleep(pid)) << vm.failure();
        EXPECT_NE(vm.second_serial_output().find("Double Integral"), std::string::npos)
            << "the serial line got no cells";
        expect_given_back(vm, *found, "refused-serial");
        ASSERT_TRUE(vm.run("kill -TERM " + std::to_string(pid))) << vm.failure();
        expect_ends_with(vm, 143);
    }
    // Another VT shows: the program on tty2 draws its cells there.
    {
        SCOPED_TRACE("on a VT that is not shown");
        write_console(vm);
        const std::optional<Found> found = find_console(vm, "refused-inactive");
        ASSERT_TRUE(found) << vm.failure();
        const std::optional<int> pid = vm.start_on_tty(2, "env TERM=linux LANG=C.UTF-8 quelfar");
        ASSERT_TRUE(pid && vm.await_sleep(*pid)) << vm.failure();
        expect_lesson_cells(vm, 2);
        expect_given_back(vm, *found, "refused-inactive");
        ASSERT_TRUE(vm.run("kill -TERM " + std::to_string(*pid))) << vm.failure();
        expect_ends_with(vm, 143);
    }
    struct Refusal {
        const char* what;
        const char* before;  // shell code run first, or ""
        const char* command;
        const char* after;  // shell code run at the end, or ""
    };
    const Refusal refusals[] = {
        // A user outside group video, without a seat: the card does not open (EACCES).
        {"without access to the card", "", "su -s /bin/sh user -c 'exec env TERM=linux LANG=C.UTF-8 quelfar'", ""},
        // Another program is the card's master.
        {"another program the card's master",
         "(quelfar-console-drm-master /dev/dri/card0 >/tmp/holding &) ; "
         "until grep -q holding /tmp/holding 2>/dev/null; do usleep 10000; done",
         "env TERM=linux LANG=C.UTF-8 quelfar", "kill $(pidof quelfar-console-drm-master)"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        if (*refusal.before != '\0') {
            ASSERT_TRUE(vm.run(refusal.before)) << vm.failure();
        }
        write_console(vm);
        const std::optional<Found> found = find_console(vm, "refused");
        ASSERT_TRUE(found) << vm.failure();
        ASSERT_TRUE(start_lesson(vm, refusal.command)) << vm.failure();
        expect_lesson_cells(vm, 1);
        const std::optional<ConsolePicture> shown = vm.screendump(pictures / "refused-lesson.ppm");
        ASSERT_TRUE(shown) << vm.failure();
        EXPECT_EQ(shown->width, found->picture.width) << "the display's mode changed";
        EXPECT_EQ(shown->height, found->picture.height);
        ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
        expect_ends_with(vm, 0);
        if (*refusal.after != '\0') {
            ASSERT_TRUE(vm.run(refusal.after)) << vm.failure();
        }
    }

    // Nothing refuses: the lesson's own screen.
    ASSERT_TRUE(vm.run("await_none quelfar-console-drm-master 30")) << vm.failure();
    write_console(vm);
    ASSERT_TRUE(start_lesson(vm)) << vm.failure();
    EXPECT_TRUE(shows_in_640x480(vm, lesson_screen(), "refused-none"));
    ASSERT_TRUE(vm.send_keys({"a"})) << vm.failure();
    expect_ends_with(vm, 0);
}

}  // namespace
}  // namespace quelfar::testing
