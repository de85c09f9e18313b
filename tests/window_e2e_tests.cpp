// The window end to end: the built program on a real X server (Xvfb of its own), keys from
// xdotool, the window's pixels read back from the server and compared with the screen that the
// headless host draws for the same calls.
//
// Time limits here are deadlines for things that must happen, set far above what they take;
// how fast they happen is measured by tools/measure_window.sh.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WINDOW

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/headless.hpp"
#include "host/window_host.hpp"
#include "lesson/lesson.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/xvfb_display.hpp"
#include "tools/image/png_image.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr int window_limit_ms = 15000;  // for the window to appear or show a picture
constexpr int end_limit_ms = 5000;      // for the program to end once told to
constexpr int still_running_ms = 400;   // how long a program that must keep waiting is watched
constexpr const char* window_name = "QUELFAR";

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

// Mode 12, then a failing service: the error report on the graphics screen.
void fail_on_the_graphics_screen(platform::Host& host) {
    platform::prepare_platform(host);
    platform::set_screen_mode({platform::graphics_mode_640x480});
    platform::fail(platform::error_illegal_function_call);
}

// The same on the headless host, with standard output the console or not: the screen at the
// key prompt (or at the end) and what went to standard output.
struct HeadlessReport {
    Framebuffer screen;
    std::string stdout_text;
};

HeadlessReport headless_report(bool stdout_console) {
    host::HeadlessHost headless;
    headless.stdout_console = stdout_console;
    headless.empty_looks_allowed = 0;
    try {
        fail_on_the_graphics_screen(headless);
    } catch (const host::HeadlessStall&) {
    } catch (const host::ProgramEnded&) {
    }
    return HeadlessReport{platform::machine().framebuffer, headless.stdout_text};
}

// The failing run in the window is this test program started again with QUELFAR_WINDOW_E2E_CHILD
// set: its global set-up then runs the failing calls on the window host instead of the tests.
// With QUELFAR_WINDOW_E2E_STDOUT set, the run's standard output is that file (what the test
// framework printed before goes to the standard output the run was started with).
class ChildRun : public ::testing::Environment {
public:
    void SetUp() override {
        const char* run = std::getenv("QUELFAR_WINDOW_E2E_CHILD");
        if (run == nullptr || std::string_view(run) != "fail-on-the-graphics-screen") return;
        if (const char* path = std::getenv("QUELFAR_WINDOW_E2E_STDOUT")) {
            (void)std::fflush(stdout);
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(97);
        }
        platform::Host* window = host::open_window_host();
        if (window == nullptr) ::_exit(98);
        fail_on_the_graphics_screen(*window);
    }
};

[[maybe_unused]] ::testing::Environment* const child_run = ::testing::AddGlobalTestEnvironment(new ChildRun);

// Starts the failing run; with `stdout_file`, its standard output goes there.
Launched launch_failing_run(const std::string& display, const std::string& stdout_file = "") {
    std::vector<std::string> environment{"QUELFAR_WINDOW_E2E_CHILD=fail-on-the-graphics-screen"};
    if (!stdout_file.empty()) environment.push_back("QUELFAR_WINDOW_E2E_STDOUT=" + stdout_file);
    return launch_program({"/proc/self/exe"}, display, Streams{}, environment);
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a screenshot shows, read back as a screen.
struct ReadBack {
    Framebuffer screen{};
    std::string problem;  // empty when the picture is the screen at the expected place and scale
};

// Reads `shot` as the screen at `scale` with its top-left corner at (left, top): every block of
// scale x scale pixels must be one colour of the standard palette, and everything around the
// screen black.
ReadBack read_back(const image::RgbImage& shot, int scale, int left, int top) {
    ReadBack result;
    const int width = screen_width_px * scale;
    const int height = screen_height_px * scale;
    if (left + width > shot.width_px || top + height > shot.height_px) {
        result.problem = "the window is " + std::to_string(shot.width_px) + " x " + std::to_string(shot.height_px);
        return result;
    }
    int odd_blocks = 0;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            const image::Rgb colour = shot.at(left + x * scale, top + y * scale);
            bool uniform = true;
            for (int dy = 0; dy < scale && uniform; ++dy) {
                for (int dx = 0; dx < scale && uniform; ++dx) {
                    uniform = shot.at(left + x * scale + dx, top + y * scale + dy) == colour;
                }
            }
            int index = -1;
            for (int i = 0; i < platform::colour_count; ++i) {
                if (image::shown_colour(platform::standard_palette[static_cast<std::size_t>(i)]) == colour) index = i;
            }
            if (!uniform || index < 0) ++odd_blocks;
            result.screen.set_pixel(x, y, static_cast<std::uint8_t>(index < 0 ? 0 : index));
        }
    }
    int border_pixels = 0;
    for (int y = 0; y < shot.height_px; ++y) {
        for (int x = 0; x < shot.width_px; ++x) {
            const bool inside = x >= left && x < left + width && y >= top && y < top + height;
            if (!inside && !(shot.at(x, y) == image::Rgb{0, 0, 0})) ++border_pixels;
        }
    }
    if (odd_blocks > 0) result.problem += std::to_string(odd_blocks) + " blocks not of one palette colour; ";
    if (border_pixels > 0) result.problem += std::to_string(border_pixels) + " border pixels not black";
    return result;
}

class WindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_x_packages();
        if (!missing.empty()) GTEST_SKIP() << "needs an X server for tests: apt-get install " << missing;
    }

    // Starts an Xvfb desktop of `width_px` x `height_px`.
    ::testing::AssertionResult start_desktop(int width_px, int height_px) {
        // The connection goes before its server: Xlib ends the process when its server vanishes.
        x_.reset();
        server_ = std::make_unique<XvfbServer>(width_px, height_px);
        if (!server_->started()) return ::testing::AssertionFailure() << "Xvfb did not start";
        x_ = std::make_unique<XClient>(server_->display());
        if (!x_->connected()) return ::testing::AssertionFailure() << "no connection to Xvfb";
        return ::testing::AssertionSuccess();
    }

    // Starts build/quelfar (or the failing run) on the desktop and waits for its window.
    ::testing::AssertionResult launch(const Streams& streams, bool failing_run = false) {
        run_ = failing_run ? launch_failing_run(server_->display())
                           : launch_program({program_path()}, server_->display(), streams);
        if (!run_.started()) return ::testing::AssertionFailure() << "could not start the program";
        const std::optional<unsigned long> found =
            find_window(server_->display(), window_name, run_.pid(), window_limit_ms);
        if (!found) return ::testing::AssertionFailure() << "no window named " << window_name;
        window_ = *found;
        return ::testing::AssertionSuccess();
    }

    // Waits until the window shows `expected` at `scale` at (left, top), then compares; on a
    // difference the comparison writes the pictures under the name `name`.
    ::testing::AssertionResult shows(const Framebuffer& expected, int scale, int left, int top,
                                     const std::string& name) {
        std::optional<image::RgbImage> shot;
        ReadBack seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            shot = x_->capture(window_);
            if (shot) {
                seen = read_back(*shot, scale, left, top);
                if (seen.problem.empty() && seen.screen.pixels() == expected.pixels()) {
                    return ::testing::AssertionSuccess();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        if (!shot) return ::testing::AssertionFailure() << "the window could not be read";
        std::string error;
        const std::filesystem::path folder = screen_diff_folder(name);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        write_png(folder / "window.png", *shot, error);
        if (!seen.problem.empty()) {
            return ::testing::AssertionFailure() << seen.problem << " (see " << (folder / "window.png").string() << ")";
        }
        return screens_match(seen.screen, expected, name);
    }

    // Whether the program has ended within `limit_ms` with exit status 0.
    ::testing::AssertionResult ends_with_status_zero(int limit_ms = end_limit_ms) {
        const Ending ending = run_.wait(limit_ms);
        if (!ending.ended) return ::testing::AssertionFailure() << "still running after " << limit_ms << " ms";
        if (!ending.exited) return ::testing::AssertionFailure() << "ended by signal " << ending.signal;
        if (ending.exit_status != 0) return ::testing::AssertionFailure() << "exit status " << ending.exit_status;
        return ::testing::AssertionSuccess();
    }

    bool still_running() { return !run_.wait(still_running_ms).ended; }

    bool keys(const std::vector<std::string>& names) { return send_keys(server_->display(), window_, names); }

    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<XClient> x_;
    Launched run_;
    unsigned long window_{0};
};

const Streams launcher_streams{};  // standard input and output the null device, as a desktop starts it

TEST_F(WindowEndToEnd, TheWindowShowsTheLessonScreenPixelForPixelAtTheLargestWholeScale) {
    struct Desktop {
        int width_px;
        int height_px;
        int scale;
    };
    const Framebuffer expected = lesson_screen();
    for (const Desktop& d :
         {Desktop{1024, 768, 1}, Desktop{1600, 1200, 2}, Desktop{2000, 1500, 3}, Desktop{1279, 959, 1}}) {
        SCOPED_TRACE(std::to_string(d.width_px) + " x " + std::to_string(d.height_px));
        ASSERT_TRUE(start_desktop(d.width_px, d.height_px));
        ASSERT_TRUE(launch(launcher_streams));
        EXPECT_TRUE(shows(expected, d.scale, 0, 0,
                          "window-lesson-" + std::to_string(d.scale) + "x-" + std::to_string(d.width_px)));
        const std::optional<image::RgbImage> shot = x_->capture(window_);
        ASSERT_TRUE(shot.has_value());
        EXPECT_EQ(shot->width_px, screen_width_px * d.scale);
        EXPECT_EQ(shot->height_px, screen_height_px * d.scale);
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

TEST_F(WindowEndToEnd, KeysThatGiveAStringEndTheWaitWithStatusZero) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    for (const char* key : {"a", "F1", "Up", "ctrl+c", "Return", "shift+Tab", "alt+x", "KP_Home"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(launch(launcher_streams));
        ASSERT_TRUE(keys({key}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

// Alt-Enter asks for desktop fullscreen; Xvfb has no window manager to grant it, so only its
// being consumed is seen here.
TEST_F(WindowEndToEnd, CtrlBreakAltEnterAndKeysOutsideTheTableDoNotEndTheWait) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    ASSERT_TRUE(launch(launcher_streams));
    for (const char* key : {"ctrl+Pause", "ctrl+Up", "alt+Return", "Pause", "shift"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(keys({key}));
        EXPECT_TRUE(still_running());
    }
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowEndToEnd, AResizedWindowKeepsAWholeScaleAndLetterboxes) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(launch(launcher_streams));
    ASSERT_TRUE(resize_window(server_->display(), window_, 1500, 1100));
    EXPECT_TRUE(shows(expected, 2, 110, 70, "window-resized-2x"));
    ASSERT_TRUE(resize_window(server_->display(), window_, 700, 500));
    EXPECT_TRUE(shows(expected, 1, 30, 10, "window-resized-1x"));
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowEndToEnd, ClosingTheWindowEndsTheProgramWithStatusZero) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    Streams waiting_pipe;
    waiting_pipe.stdin_pipe = true;
    waiting_pipe.keep_stdin_open = true;
    struct Case {
        const char* what;
        Streams streams;
    };
    for (const Case& c : {Case{"at the key wait", launcher_streams},
                          Case{"while redirected standard input has given nothing", waiting_pipe}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(launch(c.streams));
        ASSERT_TRUE(x_->request_close(window_));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

TEST_F(WindowEndToEnd, SignalsFromOutsideCloseTheWindowAndEndTheProgramByThatSignal) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    Streams waiting_pipe;
    waiting_pipe.stdin_pipe = true;
    waiting_pipe.keep_stdin_open = true;
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        for (const Streams& streams : {launcher_streams, waiting_pipe}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + (streams.stdin_pipe ? ", stdin a pipe" : ""));
            ASSERT_TRUE(launch(streams));
            ASSERT_EQ(::kill(run_.pid(), signal_number), 0);
            const Ending ending = run_.wait(end_limit_ms);
            ASSERT_TRUE(ending.ended);
            EXPECT_FALSE(ending.exited) << "exit status " << ending.exit_status;
            EXPECT_EQ(ending.signal, signal_number);
        }
    }
}

TEST_F(WindowEndToEnd, RedirectedStandardInputEndsTheWaitWithItsFirstByte) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    Streams one_byte;
    one_byte.stdin_pipe = true;
    one_byte.stdin_bytes = "x";
    run_ = launch_program({program_path()}, server_->display(), one_byte);
    ASSERT_TRUE(run_.started());
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowEndToEnd, TheErrorReportAppearsInTheWindowAndItsPromptWaitsForAKey) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const HeadlessReport expected = headless_report(true);
    ASSERT_TRUE(launch(launcher_streams, true));
    EXPECT_TRUE(shows(expected.screen, 2, 0, 0, "window-error-report"));
    EXPECT_TRUE(still_running()) << "the prompt did not wait";
    ASSERT_TRUE(keys({"space"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowEndToEnd, WithStandardOutputRedirectedTheReportGoesThereAndNothingWaits) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const HeadlessReport expected = headless_report(false);
    ASSERT_FALSE(expected.stdout_text.empty());
    const std::filesystem::path report = screen_diff_folder("window-report-file") / "stdout.txt";
    std::error_code ignored;
    std::filesystem::create_directories(report.parent_path(), ignored);
    run_ = launch_failing_run(server_->display(), report.string());
    ASSERT_TRUE(run_.started());
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(report), expected.stdout_text);
}

}  // namespace
}  // namespace quelfar::testing

#else

TEST(WindowEndToEnd, NeedsTheWindow) { GTEST_SKIP() << "built without SDL2 (apt-get install libsdl2-dev)"; }

#endif
