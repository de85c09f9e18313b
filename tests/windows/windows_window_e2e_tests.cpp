// The Windows program's window, end to end: the cross-built quelfar.exe under wine on an Xvfb
// desktop with openbox, its window read back pixel for pixel, keys sent with xdotool.
//
// Each test has a desktop of its own and a wineserver that stays for the test's runs (started
// with the desktop, ended with it), in one wine prefix under the build that every test shares.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/lesson_screen.hpp"
#include "image/png_image.hpp"
#include "platform/machine.hpp"
#include "platform/screen.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/window_read_back.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr int window_limit_ms = 20000;  // for the window to appear or show a picture
constexpr int end_limit_ms = 8000;      // for the program to end once told to
constexpr int still_running_ms = 800;   // how long a program that must keep waiting is watched
constexpr const char* window_name = "QUELFAR";

const std::string windows_dir = QUELFAR_WINDOWS_DIR;
const std::string wine_run = std::string(QUELFAR_SOURCE_DIR) + "/tests/windows/wine_run.sh";
const std::string wine_prefix = std::string(QUELFAR_BINARY_DIR) + "/windows-wine";

// The lesson's screen at its key wait, drawn by the headless host.
Framebuffer lesson_screen() {
    EXPECT_TRUE(image::run_lesson_to_key_wait().waiting);
    return platform::machine().framebuffer;
}

// The voluntary context switches of every thread of process `pid`: each one a wakeup from a sleep.
long voluntary_switches(int pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::strtol(line.c_str() + 24, nullptr, 10);
        }
    }
    return total;
}

class WindowsWindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_x_packages();
        if (!missing.empty()) GTEST_SKIP() << "needs an X server for tests: apt-get install " << missing;
        ASSERT_TRUE(std::filesystem::exists(windows_dir + "/quelfar.exe"))
            << windows_dir << "/quelfar.exe is missing: make windows";
    }

    void TearDown() override {
        run_ = Launched{};
        (void)std::system(("sh '" + wine_run + "' '" + wine_prefix + "' --stop").c_str());
        x_.reset();
        window_manager_ = Launched{};
        server_.reset();
    }

    // An Xvfb desktop of `width_px` x `height_px` with openbox on it, and the wineserver.
    ::testing::AssertionResult start_desktop(int width_px, int height_px) {
        server_ = std::make_unique<XvfbServer>(width_px, height_px);
        if (!server_->started()) return ::testing::AssertionFailure() << "Xvfb did not start";
        x_ = std::make_unique<XClient>(server_->display());
        if (!x_->connected()) return ::testing::AssertionFailure() << "no connection to Xvfb";
        if (const std::string problem = start_openbox(server_->display(), *x_, window_manager_, window_limit_ms);
            !problem.empty()) {
            return ::testing::AssertionFailure() << problem;
        }
        // The wineserver's first program starts wine's desktop on this display.
        const std::string start =
            "DISPLAY=" + server_->display() + " sh '" + wine_run + "' '" + wine_prefix + "' --start";
        if (std::system(start.c_str()) != 0) {
            return ::testing::AssertionFailure() << "the wineserver did not start";
        }
        return ::testing::AssertionSuccess();
    }

    // Starts quelfar.exe as Explorer or the Start menu would (no console, no standard streams of
    // use) and waits for its window.
    ::testing::AssertionResult launch() {
        Streams streams;
        streams.stdin_from = Streams::Input::null;
        streams.stdout_to = Streams::Output::null;
        streams.stderr_path = "/dev/null";
        run_ = launch_program({"/bin/sh", wine_run, wine_prefix, windows_dir + "/quelfar.exe"}, server_->display(),
                              streams);
        if (!run_.started()) return ::testing::AssertionFailure() << "could not start wine";
        const std::optional<unsigned long> found =
            find_window(server_->display(), window_name, run_.pid(), window_limit_ms);
        if (!found) return ::testing::AssertionFailure() << "no window named " << window_name;
        window_ = *found;
        return ::testing::AssertionSuccess();
    }

    // Waits until the window shows `expected` whole, centred at the largest whole scale its size
    // allows, at `scale` when that is not 0, and covering the screen when `covering`.
    ::testing::AssertionResult shows(const Framebuffer& expected, int scale, bool covering, const std::string& name) {
        std::optional<image::RgbImage> shot;
        Framebuffer seen;
        std::string problem = "the window is not viewable";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            const std::optional<WindowPlace> place = x_->place(window_);
            const std::optional<image::RgbImage> screen = x_->capture_screen();
            shot = x_->capture(window_);
            if (place && screen && shot) {
                const int fits =
                    std::max(1, std::min(shot->width_px / screen_width_px, shot->height_px / screen_height_px));
                const int left = (shot->width_px - screen_width_px * fits) / 2;
                const int top = (shot->height_px - screen_height_px * fits) / 2;
                ReadBack read = read_back(*shot, fits, left, top);
                problem = std::move(read.problem);
                seen = read.screen;
                if (scale != 0 && fits != scale) {
                    problem += "; at scale " + std::to_string(fits) + ", not " + std::to_string(scale);
                }
                const bool covers = place->x == 0 && place->y == 0 && place->width_px == screen->width_px &&
                                    place->height_px == screen->height_px;
                if (covering != covers) {
                    problem += covering ? "; the window does not cover the screen" : "; the window covers the screen";
                }
                if (problem.empty() && seen.pixels() == expected.pixels()) return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        if (!shot) return ::testing::AssertionFailure() << problem;
        const std::filesystem::path folder = screen_diff_folder(name);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::string error;
        write_png(folder / "window.png", *shot, error);
        if (!problem.empty()) {
            return ::testing::AssertionFailure() << problem << " (see " << (folder / "window.png").string() << ")";
        }
        return screens_match(seen, expected, name);
    }

    ::testing::AssertionResult ends_with_status_zero() {
        const Ending ending = run_.wait(end_limit_ms);
        if (!ending.ended) return ::testing::AssertionFailure() << "still running after " << end_limit_ms << " ms";
        if (!ending.exited) return ::testing::AssertionFailure() << "ended by signal " << ending.signal;
        if (ending.exit_status != 0) return ::testing::AssertionFailure() << "exit status " << ending.exit_status;
        return ::testing::AssertionSuccess();
    }

    // Sends the window a change of its displays with windows_send_display_message.exe (`what`:
    // "dpi WIDTH HEIGHT" or "display"); its client size after it, or "" when it failed.
    std::string send_display_message(const std::string& what) {
        const std::filesystem::path answer =
            std::filesystem::temp_directory_path() / ("quelfar-display-message-" + std::to_string(::getpid()));
        const std::string command = "DISPLAY=" + server_->display() + " sh '" + wine_run + "' '" + wine_prefix + "' '" +
                                    windows_dir + "/windows_send_display_message.exe' " + what + " > '" +
                                    answer.string() + "' 2> /dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(answer);
        std::string size;
        std::getline(in, size);
        if (!size.empty() && size.back() == '\r') size.pop_back();  // a Windows line end
        std::error_code ignored;
        std::filesystem::remove(answer, ignored);
        return status == 0 ? size : "";
    }

    bool still_running() { return !run_.wait(still_running_ms).ended; }
    bool keys(const std::vector<std::string>& names) { return send_keys(server_->display(), window_, names); }

    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<XClient> x_;
    Launched window_manager_;
    Launched run_;
    unsigned long window_{0};
};

TEST_F(WindowsWindowEndToEnd, ShowsTheLessonScreenPixelForPixelAtTheLargestWholeScaleThatFits) {
    struct Desktop {
        int width_px;
        int height_px;
        int scale;  // the largest whole scale at which the window, its frame included, fits
    };
    const Framebuffer expected = lesson_screen();
    for (const Desktop d : {Desktop{1024, 768, 1}, Desktop{1600, 1200, 2}}) {
        SCOPED_TRACE(std::to_string(d.width_px) + " x " + std::to_string(d.height_px));
        ASSERT_TRUE(start_desktop(d.width_px, d.height_px));
        ASSERT_TRUE(launch());
        EXPECT_TRUE(shows(expected, d.scale, false, "windows-window-" + std::to_string(d.scale) + "x"));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
        TearDown();
    }
}

TEST_F(WindowsWindowEndToEnd, KeysThatGiveAStringEndTheWaitWithStatusZero) {
    ASSERT_TRUE(start_desktop(1024, 768));
    for (const char* key : {"a", "Escape", "F1", "Up", "alt+x"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(launch());
        ASSERT_TRUE(keys({key}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

TEST_F(WindowsWindowEndToEnd, ACharacterOutsideCodePage437EndsTheWait) {
    ASSERT_TRUE(start_desktop(1024, 768));
    // A keyboard with the euro sign on AltGr+5: wine takes the keyboard's layout as it finds it
    // when the program starts, so a key that xdotool maps for the moment would never reach it.
    const std::string layout =
        "setxkbmap -display " + server_->display() + " -layout us -variant euro -option lv3:ralt_switch";
    ASSERT_EQ(std::system(layout.c_str()), 0);
    ASSERT_TRUE(launch());
    ASSERT_TRUE(type_text(server_->display(), window_, "€"));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowsWindowEndToEnd, CtrlBreakAndAltEnterDoNotEndTheWaitAndAltEnterCoversTheScreenAndBack) {
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(start_desktop(1600, 1200));
    ASSERT_TRUE(launch());
    ASSERT_TRUE(shows(expected, 2, false, "windows-window-before-alt-enter"));
    ASSERT_TRUE(keys({"ctrl+Pause"}));
    EXPECT_TRUE(still_running());
    ASSERT_TRUE(keys({"alt+Return"}));
    EXPECT_TRUE(still_running());
    EXPECT_TRUE(shows(expected, 2, true, "windows-window-covering"));
    ASSERT_TRUE(keys({"alt+Return"}));
    EXPECT_TRUE(still_running());
    EXPECT_TRUE(shows(expected, 2, false, "windows-window-framed-again"));
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowsWindowEndToEnd, AChangeOfDpiOrOfTheDisplaysRecomputesTheWholeScale) {
    // Wine cannot move the window to a monitor of another DPI: the message comes from a helper,
    // at the window's own DPI, with the place Windows would suggest.
    ASSERT_TRUE(std::filesystem::exists(windows_dir + "/windows_send_display_message.exe"))
        << "the Windows build has no tests: make windows-test";
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(start_desktop(1600, 1200));
    ASSERT_TRUE(launch());
    ASSERT_TRUE(shows(expected, 2, false, "windows-window-before-dpi-change"));
    struct Change {
        std::string message;
        std::string client;  // the client size after it
        int scale;
    };
    const std::vector<Change> changes{
        // A suggested place with room for scale 1 only, then one smaller than scale 1 (which
        // stays the least), then one with room for 2 but not 3.
        {"dpi 900 700", "640 480", 1},
        {"dpi 600 400", "640 480", 1},
        {"dpi 1500 1100", "1280 960", 2},
        {"dpi 800 600", "640 480", 1},
        // The displays changed: fitted to the monitor's work area again, as at the start.
        {"display", "1280 960", 2},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.message);
        EXPECT_EQ(send_display_message(change.message), change.client);
        EXPECT_TRUE(shows(expected, change.scale, false, "windows-window-after-display-change"));
    }
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowsWindowEndToEnd, ClosingTheWindowEndsTheProgramWithStatusZero) {
    ASSERT_TRUE(start_desktop(1024, 768));
    ASSERT_TRUE(launch());
    ASSERT_TRUE(shows(lesson_screen(), 1, false, "windows-window-before-close"));
    ASSERT_TRUE(x_->request_close(window_));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowsWindowEndToEnd, NothingWakesItWhileItWaits) {
    ASSERT_TRUE(start_desktop(1024, 768));
    ASSERT_TRUE(launch());
    ASSERT_TRUE(shows(lesson_screen(), 1, false, "windows-window-waiting"));
    // The picture is up; what is left of the start settles first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = voluntary_switches(run_.pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double per_second = static_cast<double>(voluntary_switches(run_.pid()) - before) / seconds;
    EXPECT_LE(per_second, 1.0) << "wakeups per second while waiting";
    RecordProperty("wakeups_per_second", std::to_string(per_second));
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

}  // namespace
}  // namespace quelfar::testing
