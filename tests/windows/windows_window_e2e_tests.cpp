// The Windows program's window, end to end: the cross-built quelfar.exe under wine on an Xvfb
// desktop with openbox, its window read back pixel for pixel, keys sent with xdotool.
//
// Each test has a desktop of its own and a wineserver that stays for the test's runs (started
// with the desktop, ended and waited for with it), in one wine prefix under the build that every
// test shares and takes in turn (cmake/windows_tests.cmake). Before the program starts, the test
// checks that wine's monitor is its X screen: a wineserver that outlived an earlier desktop would
// keep that desktop's size.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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
constexpr int settle_limit_ms = 10000;  // for the program to stop waking once its picture is up
constexpr int quiet_ms = 250;           // no wakeup for this long: the start is over
constexpr const char* window_name = "QUELFAR";

const std::string windows_dir = QUELFAR_WINDOWS_DIR;
const std::string wine_run = std::string(QUELFAR_SOURCE_DIR) + "/tests/windows/wine_run.sh";
const std::string wine_prefix = std::string(QUELFAR_BINARY_DIR) + "/windows-wine";

// What a shell command wrote on its standard output, and how it ended.
struct CommandRun {
    int status{-1};  // the exit status, or -1 when it did not exit
    std::string output;
};

CommandRun run_command(const std::string& command) {
    CommandRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 512> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

std::string how_it_ended(const Ending& ending) {
    return ending.exited ? "exit status " + std::to_string(ending.exit_status)
                         : "signal " + std::to_string(ending.signal);
}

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
        // What the tools started here keep in a home (openbox its log and sessions) goes into the
        // build; wine_run.sh gives wine a home of its own.
        const std::filesystem::path home = std::filesystem::path(QUELFAR_BINARY_DIR) / "windows-window-e2e" / "home";
        for (const auto& [name, folder] :
             {std::pair{"HOME", home}, std::pair{"XDG_CACHE_HOME", home / ".cache"},
              std::pair{"XDG_CONFIG_HOME", home / ".config"}, std::pair{"XDG_DATA_HOME", home / ".local" / "share"}}) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            ASSERT_FALSE(error) << "cannot make " << folder << ": " << error.message();
            ASSERT_EQ(::setenv(name, folder.c_str(), 1), 0);
        }
    }

    void TearDown() override {
        run_ = Launched{};
        // The wineserver and every process of it end, and are waited for, before the desktop goes.
        if (server_) {
            const CommandRun stop = wine(" --stop 2>&1");
            EXPECT_EQ(stop.status, 0) << "the wineserver did not stop: " << stop.output;
        }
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
        // A wineserver of this desktop's own: its first program starts wine's desktop on this display.
        const CommandRun start = wine(" --start 2>&1");
        if (start.status != 0) return ::testing::AssertionFailure() << "the wineserver did not start: " << start.output;
        const std::string monitor_size = windows_dir + "/windows_monitor_size.exe";
        if (!std::filesystem::exists(monitor_size)) {
            return ::testing::AssertionFailure()
                   << monitor_size << " is missing: the Windows build has no tests (make windows-test)";
        }
        CommandRun monitor = wine(" " + quoted(monitor_size) + " 2> /dev/null");
        if (!monitor.output.empty() && monitor.output.back() == '\n') monitor.output.pop_back();
        if (!monitor.output.empty() && monitor.output.back() == '\r') monitor.output.pop_back();  // a Windows line end
        const std::string screen = std::to_string(width_px) + " " + std::to_string(height_px);
        if (monitor.status != 0 || monitor.output != screen) {
            return ::testing::AssertionFailure()
                   << "wine's monitor is '" << monitor.output << "' (status " << monitor.status
                   << "), not the X screen's " << screen << ": the wineserver keeps the desktop of another display";
        }
        return ::testing::AssertionSuccess();
    }

    // Runs wine_run.sh with the wine prefix, on this test's display, and `rest` after it.
    CommandRun wine(const std::string& rest) {
        return run_command("DISPLAY=" + server_->display() + " sh " + quoted(wine_run) + " " + quoted(wine_prefix) +
                           rest);
    }

    // Standard error of quelfar.exe and of wine_run.sh, kept in the build for the failure messages.
    std::filesystem::path stderr_path() const {
        return std::filesystem::path(QUELFAR_BINARY_DIR) / "windows-window-e2e" /
               (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".stderr");
    }

    std::string stderr_text() const {
        std::ifstream in(stderr_path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
        return text.empty() ? "" : "; its standard error: " + text;
    }

    // The program has not ended; or how it ended.
    ::testing::AssertionResult running() {
        const Ending ending = run_.wait(0);
        if (!ending.ended) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "quelfar.exe has ended, with " << how_it_ended(ending) << stderr_text();
    }

    // Starts quelfar.exe as Explorer or the Start menu would (no console, no standard streams of
    // use) and waits for its window.
    ::testing::AssertionResult launch() {
        Streams streams;
        streams.stdin_from = Streams::Input::null;
        streams.stdout_to = Streams::Output::null;
        std::error_code ignored;
        std::filesystem::create_directories(stderr_path().parent_path(), ignored);
        streams.stderr_path = stderr_path().string();
        run_ = launch_program({"/bin/sh", wine_run, wine_prefix, windows_dir + "/quelfar.exe"}, server_->display(),
                              streams);
        if (!run_.started()) return ::testing::AssertionFailure() << "could not start wine";
        // Looked for until it shows, or until the program has ended without one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        for (;;) {
            if (const std::optional<unsigned long> found =
                    find_window(server_->display(), window_name, run_.pid(), 0)) {
                window_ = *found;
                return ::testing::AssertionSuccess();
            }
            if (::testing::AssertionResult alive = running(); !alive) {
                return ::testing::AssertionFailure() << "no window named " << window_name << ": " << alive.message();
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return ::testing::AssertionFailure()
                       << "no window named " << window_name << " after " << window_limit_ms << " ms; it still runs";
            }
        }
    }

    // Waits until the window shows `expected` whole, centred at the largest whole scale its size
    // allows, at `scale` when that is not 0, and covering the screen when `covering`.
    ::testing::AssertionResult shows(const Framebuffer& expected, int scale, bool covering, const std::string& name) {
        std::optional<image::RgbImage> shot;
        Framebuffer seen;
        std::string problem = "the window is not viewable";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            if (::testing::AssertionResult alive = running(); !alive) return alive;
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
        if (!ending.exited || ending.exit_status != 0) {
            return ::testing::AssertionFailure() << "ended with " << how_it_ended(ending) << stderr_text();
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the program has not woken for `quiet_ms`: what is left of its start (the window
    // manager's focus, wine's own messages after the first paint) is over. Its wakeups so far, or
    // nothing when it still wakes after `settle_limit_ms`.
    std::optional<long> settled() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_limit_ms);
        long count = voluntary_switches(run_.pid());
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const long now = voluntary_switches(run_.pid());
            if (now != count) {
                count = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(quiet_ms)) {
                return count;
            }
        }
        return std::nullopt;
    }

    // Sends the window a change of its displays with windows_send_display_message.exe (`what`:
    // "dpi WIDTH HEIGHT", "display", "workarea" or "wallpaper"); its client size after it, or ""
    // when it failed.
    std::string send_display_message(const std::string& what) {
        const CommandRun sent =
            wine(" " + quoted(windows_dir + "/windows_send_display_message.exe") + " " + what + " 2> /dev/null");
        std::string size = sent.output.substr(0, sent.output.find('\n'));
        if (!size.empty() && size.back() == '\r') size.pop_back();  // a Windows line end
        return sent.status == 0 ? size : "";
    }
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
    // The start is over first (openbox's placing and focusing of the window among it): an
    // Alt-Enter sent while it went on left the window in its frame once in some 20 runs on a
    // loaded machine.
    ASSERT_TRUE(settled()) << "it still wakes " << settle_limit_ms << " ms after its picture is up";
    // Each key is followed by one that shows: the window's answer to the later key comes after the
    // program has taken the earlier one, so a key that had ended the wait would be seen then.
    ASSERT_TRUE(keys({"ctrl+Pause", "alt+Return"}));
    EXPECT_TRUE(shows(expected, 2, true, "windows-window-covering"));
    EXPECT_TRUE(running()) << "after Ctrl+Break and Alt-Enter";
    ASSERT_TRUE(keys({"alt+Return"}));
    EXPECT_TRUE(shows(expected, 2, false, "windows-window-framed-again"));
    EXPECT_TRUE(running()) << "after the second Alt-Enter";
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowsWindowEndToEnd, AChangeOfDpiDisplaysOrWorkAreaRecomputesTheWholeScale) {
    // Wine cannot move the window to a monitor of another DPI: the message comes from a helper,
    // at the window's own DPI, with the place Windows would suggest. Nor can it change the
    // monitor's work area: the settings' change comes from the helper too, and the window fits
    // the work area it has.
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
        // The work area changed (the taskbar moved): fitted to it again, from a place with
        // room for scale 1 only; a change of another setting leaves the window where it is.
        {"dpi 800 600", "640 480", 1},
        {"wallpaper", "640 480", 1},
        {"workarea", "1280 960", 2},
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
    const std::optional<long> quiet = settled();
    ASSERT_TRUE(quiet) << "it still wakes " << settle_limit_ms << " ms after its picture is up";
    const long before = *quiet;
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
