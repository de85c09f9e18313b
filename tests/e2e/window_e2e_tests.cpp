// The window end to end: the built program on a real X server (Xvfb of its own), keys from
// xdotool, the window's pixels read back from the server and compared with the screen that the
// headless host draws for the same calls.
//
// Time limits here are deadlines for things that must happen, set far above what they take;
// how fast they happen is measured by tools/figures/measure_window.py.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WINDOW

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "host/posix/ending_signals.hpp"
#include "host/sdl/window_host.hpp"
#include "host/sdl/window_icon_pixels.hpp"
#include "image/png_image.hpp"
#include "lesson/lesson.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/seatless_compositor.hpp"
#include "tests/support/window_read_back.hpp"
#include "tests/support/x_connection_cutter.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr int window_limit_ms = 15000;  // for the window to appear or show a picture
constexpr int end_limit_ms = 5000;      // for the program to end once told to
constexpr const char* window_name = "QUELFAR";

// The X key symbol of the euro sign (XK_EuroSign).
constexpr unsigned long euro_sign_keysym = 0x20ACUL;

// Whether process `pid` ignores `signal_number`, as the kernel keeps it (SigIgn in its status).
bool ignores(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal_number - 1)) & 1ULL) != 0;
        }
    }
    return false;
}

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
// With QUELFAR_WINDOW_E2E_STDOUT set, the run's standard output is then that file, or a pipe
// whose reading end is closed for "broken-pipe" (what the test framework printed before goes to
// the standard output the run was started with).
class ChildRun : public ::testing::Environment {
public:
    void SetUp() override {
        const char* run = std::getenv("QUELFAR_WINDOW_E2E_CHILD");
        if (run == nullptr || std::string_view(run) != "fail-on-the-graphics-screen") return;
        if (const char* target = std::getenv("QUELFAR_WINDOW_E2E_STDOUT")) {
            (void)std::fflush(stdout);
            int fd = -1;
            if (std::string_view(target) == "broken-pipe") {
                int ends[2];
                if (::pipe(ends) == 0) {
                    ::close(ends[0]);
                    fd = ends[1];
                }
            } else {
                fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            }
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(97);
        }
        platform::Host* window = host::sdl::open_window_host();
        if (window == nullptr) ::_exit(98);
        fail_on_the_graphics_screen(*window);
    }
};

[[maybe_unused]] ::testing::Environment* const child_run = ::testing::AddGlobalTestEnvironment(new ChildRun);

// Starts the failing run with `streams`; with `stdout_target`, its standard output becomes
// that (see ChildRun) once the test framework has written its banner.
Launched launch_failing_run(const std::string& display, const Streams& streams, const std::string& stdout_target = "") {
    std::vector<std::string> environment{"QUELFAR_WINDOW_E2E_CHILD=fail-on-the-graphics-screen"};
    if (!stdout_target.empty()) environment.push_back("QUELFAR_WINDOW_E2E_STDOUT=" + stdout_target);
    return launch_program({"/proc/self/exe"}, display, streams, environment);
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_x_packages();
        if (!missing.empty()) GTEST_SKIP() << "needs an X server for tests: apt-get install " << missing;
    }

    // Starts an Xvfb desktop of `width_px` x `height_px`, with openbox on it when
    // `window_manager`.
    ::testing::AssertionResult start_desktop(int width_px, int height_px, bool window_manager = false,
                                             int depth_bits = 24) {
        // The connection goes before its server: Xlib ends the process when its server vanishes.
        x_.reset();
        window_manager_ = Launched{};
        server_ = std::make_unique<XvfbServer>(width_px, height_px, depth_bits);
        if (!server_->started()) return ::testing::AssertionFailure() << "Xvfb did not start";
        x_ = std::make_unique<XClient>(server_->display());
        if (!x_->connected()) return ::testing::AssertionFailure() << "no connection to Xvfb";
        if (!window_manager) return ::testing::AssertionSuccess();
        if (const std::string problem = start_openbox(server_->display(), *x_, window_manager_, window_limit_ms);
            !problem.empty()) {
            return ::testing::AssertionFailure() << problem;
        }
        return ::testing::AssertionSuccess();
    }

    // Starts build/quelfar (or the failing run) on the desktop and waits for its window.
    ::testing::AssertionResult launch(const Streams& streams, bool failing_run = false,
                                      const std::vector<std::string>& environment = {}) {
        run_ = failing_run ? launch_failing_run(server_->display(), streams)
                           : launch_program({program_path()}, server_->display(), streams, environment);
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
        return explain(shot, seen, expected, name);
    }

    // Waits until the whole window lies on the screen and shows `expected` whole, at the largest
    // whole scale its size allows, centred: what a person sees after any toggle or resize.
    ::testing::AssertionResult shows_whole_screen(const Framebuffer& expected, const std::string& name) {
        std::optional<image::RgbImage> shot;
        ReadBack seen;
        std::string where = "the window is not viewable";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            const std::optional<WindowPlace> place = x_->place(window_);
            const std::optional<image::RgbImage> screen = x_->capture_screen();
            shot = x_->capture(window_);
            if (place && screen && shot) {
                const bool on_screen = place->x >= 0 && place->y >= 0 &&
                                       place->x + place->width_px <= screen->width_px &&
                                       place->y + place->height_px <= screen->height_px;
                const int scale =
                    std::max(1, std::min(shot->width_px / screen_width_px, shot->height_px / screen_height_px));
                const int left = (shot->width_px - screen_width_px * scale) / 2;
                const int top = (shot->height_px - screen_height_px * scale) / 2;
                where = "the window is " + std::to_string(place->width_px) + " x " + std::to_string(place->height_px) +
                        " at (" + std::to_string(place->x) + ", " + std::to_string(place->y) + ") on a screen of " +
                        std::to_string(screen->width_px) + " x " + std::to_string(screen->height_px) + ", scale " +
                        std::to_string(scale);
                seen = read_back(*shot, scale, left, top);
                if (on_screen && seen.problem.empty() && seen.screen.pixels() == expected.pixels()) {
                    return ::testing::AssertionSuccess();
                }
                if (!on_screen) seen.problem = "part of the window is off the screen; " + seen.problem;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        ::testing::AssertionResult result = explain(shot, seen, expected, name);
        return result << " (" << where << ")";
    }

    ::testing::AssertionResult explain(const std::optional<image::RgbImage>& shot, const ReadBack& seen,
                                       const Framebuffer& expected, const std::string& name) {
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

    // Whether the program has ended within `limit_ms` with exit status `status`.
    ::testing::AssertionResult ends_with_status(int status, int limit_ms = end_limit_ms) {
        const Ending ending = run_.wait(limit_ms);
        if (!ending.ended) return ::testing::AssertionFailure() << "still running after " << limit_ms << " ms";
        return exited_with(ending, status);
    }
    ::testing::AssertionResult ends_with_status_zero(int limit_ms = end_limit_ms) {
        return ends_with_status(0, limit_ms);
    }

    // Whether the program still waits after everything sent to it before: the window is spoilt
    // and exposed (see XClient::spoil_and_expose), and the expose comes to the program after the
    // keys sent before it, so the window shows `expected` again at `scale` at (left, top) only if
    // the program took them and went on. The same where the window's place is its own to choose
    // (after a toggle to full screen and back), with the whole screen at a whole scale.
    ::testing::AssertionResult still_waits(const Framebuffer& expected, int scale, int left, int top,
                                           const std::string& name) {
        if (!x_->spoil_and_expose(window_)) return ::testing::AssertionFailure() << "the window is gone";
        return shows(expected, scale, left, top, name);
    }
    ::testing::AssertionResult still_waits_whole(const Framebuffer& expected, const std::string& name) {
        if (!x_->spoil_and_expose(window_)) return ::testing::AssertionFailure() << "the window is gone";
        return shows_whole_screen(expected, name);
    }

    bool keys(const std::vector<std::string>& names) { return send_keys(server_->display(), window_, names); }

    // Presses the key `keycode` (one bound by XClient::bind_spare_keys) in the window.
    bool press(unsigned keycode) {
        return run_on_display({"xdotool", "windowfocus", "--sync", std::to_string(window_)}, server_->display()) &&
               x_->press_key(keycode);
    }

    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<XClient> x_;
    Launched window_manager_;
    Launched run_;
    unsigned long window_{0};
};

// As a desktop menu starts a program: no controlling terminal, standard input and output the
// null device. The window is then the console.
Streams from_the_menu() {
    Streams streams;
    streams.stdin_from = Streams::Input::null;
    streams.stdout_to = Streams::Output::null;
    return streams;
}

// As a terminal on the desktop starts it: the terminal is the controlling terminal and the
// console; `stdin_from` and `stdout_to` say what is redirected.
Streams from_a_terminal(Streams::Input stdin_from = Streams::Input::console,
                        Streams::Output stdout_to = Streams::Output::console) {
    Streams streams;
    streams.controlling_terminal = true;
    streams.stdin_from = stdin_from;
    streams.stdout_to = stdout_to;
    return streams;
}

Streams waiting_pipe_from_a_terminal() {
    Streams streams = from_a_terminal(Streams::Input::pipe);
    streams.keep_stdin_open = true;
    return streams;
}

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
        ASSERT_TRUE(launch(from_the_menu()));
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
    // The keyboard has no key for EuroSign: one is bound before any program starts (see the
    // characters below).
    const std::optional<std::vector<unsigned>> euro = x_->bind_spare_keys({euro_sign_keysym});
    ASSERT_TRUE(euro.has_value()) << "no spare key code on the X server";
    for (const char* key : {"a", "F1", "Up", "ctrl+c", "Return", "shift+Tab", "alt+x", "KP_Home", "EuroSign"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(launch(from_the_menu()));
        ASSERT_TRUE(std::string_view(key) == "EuroSign" ? press(euro->front()) : keys({key}));
        EXPECT_TRUE(ends_with_status_zero());
    }
    EXPECT_TRUE(x_->unbind_keys(*euro));
}

// Characters that code page 437 lacks give "?", which ends the wait like any character.
TEST_F(WindowEndToEnd, TypedCharactersOutsideCodePage437EndTheWait) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    // No key of the keyboard has these characters. A program looks the symbol of a press up
    // from the server when it takes the press (later still while it opens its input method after
    // the first frame), so each is bound to a spare key before any program starts, as a keyboard
    // layout that has it would, and unbound only once the last program has ended.
    struct Character {
        const char* text;
        unsigned long keysym;  // the Unicode key symbol: 0x1000000 and the code point
    };
    const std::vector<Character> characters{
        {"\u20AC", 0x10020ACUL}, {"\u65E5", 0x10065E5UL}, {"\U0001F600", 0x101F600UL}};
    std::vector<unsigned long> keysyms;
    keysyms.reserve(characters.size());
    for (const Character& c : characters) keysyms.push_back(c.keysym);
    const std::optional<std::vector<unsigned>> bound = x_->bind_spare_keys(keysyms);
    ASSERT_TRUE(bound.has_value()) << "no spare key codes on the X server";
    for (std::size_t i = 0; i < characters.size(); ++i) {
        SCOPED_TRACE(characters[i].text);
        ASSERT_TRUE(launch(from_the_menu()));
        ASSERT_TRUE(press((*bound)[i]));
        EXPECT_TRUE(ends_with_status_zero());
    }
    EXPECT_TRUE(x_->unbind_keys(*bound));
}

// Gives `text` to the reader of the pipe `path` once one opens it, within `limit_ms`.
bool give_to_reader(const std::filesystem::path& path, std::string_view text, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // Opening a pipe to write without waiting fails while nobody reads it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            return written;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The locale's Compose table (here the user's own, named by XCOMPOSEFILE: a pipe nobody has
// written yet) is read after the window shows the lesson, not before; once read, its sequences
// type through the window: a key that begins one gives nothing alone, and the whole sequence
// ends the wait.
TEST_F(WindowEndToEnd, TheLessonShowsBeforeTheComposeTableIsReadAndItsSequencesTypeAfterwards) {
    const std::filesystem::path folder = screen_diff_folder("window-compose-table");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path table = folder / "Compose";
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    for (const bool window_manager : {false, true}) {
        SCOPED_TRACE(window_manager ? "with openbox" : "with no window manager");
        ASSERT_TRUE(start_desktop(1024, 768, window_manager));
        ASSERT_TRUE(launch(from_the_menu(), false, {"XCOMPOSEFILE=" + table.string(), "LC_ALL=C.UTF-8"}));
        EXPECT_TRUE(shows(lesson_screen(), 1, 0, 0, "window-before-compose-table"));
        ASSERT_TRUE(give_to_reader(table, "<a> <b> : \"c\"\n", window_limit_ms));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(still_waits(lesson_screen(), 1, 0, 0, "window-compose-sequence-begun"));
        ASSERT_TRUE(keys({"b"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

TEST_F(WindowEndToEnd, CtrlBreakAltEnterAndKeysOutsideTheTableDoNotEndTheWait) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(launch(from_the_menu()));
    for (const char* key : {"ctrl+Pause", "ctrl+Up", "alt+Return", "Pause", "shift", "alt+Return"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(keys({key}));
        EXPECT_TRUE(still_waits_whole(expected, "window-keys-that-do-not-end"));
    }
    // Alt-Enter draws the window again itself: once more, with no key before it.
    EXPECT_TRUE(still_waits_whole(expected, "window-keys-that-do-not-end"));
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowEndToEnd, AResizedWindowKeepsAWholeScaleAndLetterboxes) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(launch(from_the_menu()));
    ASSERT_TRUE(resize_window(server_->display(), window_, 1500, 1100));
    EXPECT_TRUE(shows(expected, 2, 110, 70, "window-resized-2x"));
    ASSERT_TRUE(resize_window(server_->display(), window_, 700, 500));
    EXPECT_TRUE(shows(expected, 1, 30, 10, "window-resized-1x"));
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// A window laid over the lesson's and taken away again: the part it covered is drawn again.
TEST_F(WindowEndToEnd, AWindowThatCoveredItGoneTheWholeScreenShowsAgain) {
    if (!std::filesystem::exists("/usr/bin/xterm"))
        GTEST_SKIP() << "needs a window to lay over it: apt-get install xterm";
    ASSERT_TRUE(start_desktop(1024, 768));
    const Framebuffer expected = lesson_screen();
    ASSERT_TRUE(launch(from_the_menu()));
    ASSERT_TRUE(shows(expected, 1, 0, 0, "window-before-cover"));
    {
        Streams quiet;
        quiet.stdin_from = Streams::Input::null;
        quiet.stdout_to = Streams::Output::null;
        quiet.stderr_path = "/dev/null";
        Launched cover = launch_program({"/usr/bin/xterm", "-geometry", "80x24+150+150", "-bg", "red", "-T", "cover"},
                                        server_->display(), quiet);
        ASSERT_TRUE(find_window(server_->display(), "cover", cover.pid(), window_limit_ms).has_value());
        // The cover is over the lesson once the lesson's window no longer reads as the lesson.
        bool covered = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        while (!covered && std::chrono::steady_clock::now() < deadline) {
            const std::optional<image::RgbImage> shot = x_->capture(window_);
            const ReadBack seen = shot ? read_back(*shot, 1, 0, 0) : ReadBack{};
            covered = shot && (!seen.problem.empty() || seen.screen.pixels() != expected.pixels());
            if (!covered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(covered) << "the cover never showed over the lesson";
    }  // the covering window goes with its process
    EXPECT_TRUE(shows_whole_screen(expected, "window-uncovered"));
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// With a window manager, and on a bare X server where the window sets its own size and place.
TEST_F(WindowEndToEnd, AfterEveryAltEnterAndResizeTheWholeScreenShowsCentredAtAWholeScale) {
    const Framebuffer expected = lesson_screen();
    struct Desktop {
        int width_px;
        int height_px;
        bool window_manager;
    };
    for (const Desktop& d :
         {Desktop{1600, 1200, false}, Desktop{1000, 700, false}, Desktop{1600, 1200, true}, Desktop{1000, 700, true}}) {
        const std::string desktop =
            std::to_string(d.width_px) + "x" + std::to_string(d.height_px) + (d.window_manager ? "-openbox" : "-bare");
        SCOPED_TRACE(desktop);
        ASSERT_TRUE(start_desktop(d.width_px, d.height_px, d.window_manager));
        ASSERT_TRUE(launch(from_the_menu()));
        EXPECT_TRUE(shows_whole_screen(expected, "window-toggle-" + desktop + "-start"));
        for (const char* step : {"fullscreen", "windowed", "fullscreen again", "windowed again"}) {
            SCOPED_TRACE(step);
            ASSERT_TRUE(keys({"alt+Return"}));
            EXPECT_TRUE(shows_whole_screen(expected, "window-toggle-" + desktop));
        }
        ASSERT_TRUE(resize_window(server_->display(), window_, 900, 650));
        EXPECT_TRUE(shows_whole_screen(expected, "window-toggle-" + desktop + "-resized"));
        ASSERT_TRUE(keys({"alt+Return"}));
        EXPECT_TRUE(shows_whole_screen(expected, "window-toggle-" + desktop + "-resized-fullscreen"));
        EXPECT_TRUE(still_waits_whole(expected, "window-toggle-" + desktop + "-resized-fullscreen"));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

// The window manager's title bar and borders count: the scale is the largest at which the
// window and its frame fit the usable area of the desktop.
TEST_F(WindowEndToEnd, TheWindowAndItsFrameFitTheDesktop) {
    struct Desktop {
        int width_px;
        int height_px;
        int scale;
    };
    // 970 px holds a 2x screen (960 px) but not its title bar too.
    for (const Desktop& d : {Desktop{1400, 970, 1}, Desktop{1600, 1200, 2}, Desktop{2100, 1500, 3}}) {
        SCOPED_TRACE(std::to_string(d.width_px) + " x " + std::to_string(d.height_px));
        ASSERT_TRUE(start_desktop(d.width_px, d.height_px, true));
        ASSERT_TRUE(launch(from_the_menu()));
        std::optional<WindowPlace> place;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            place = x_->place(window_);
        } while ((!place || place->frame_top == 0 || place->width_px != screen_width_px * d.scale) &&
                 std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(place.has_value());
        EXPECT_GT(place->frame_top, 0) << "openbox gives every window a title bar";
        EXPECT_EQ(place->width_px, screen_width_px * d.scale);
        EXPECT_EQ(place->height_px, screen_height_px * d.scale);
        EXPECT_GE(place->x - place->frame_left, 0);
        EXPECT_GE(place->y - place->frame_top, 0);
        EXPECT_LE(place->x + place->width_px + place->frame_right, d.width_px);
        EXPECT_LE(place->y + place->height_px + place->frame_bottom, d.height_px);
        EXPECT_TRUE(shows(lesson_screen(), d.scale, 0, 0, "window-framed-" + std::to_string(d.scale) + "x"));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

TEST_F(WindowEndToEnd, ClosingTheWindowEndsTheProgramWithStatusZero) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    struct Case {
        const char* what;
        Streams streams;
    };
    for (const Case& c : {Case{"at the key wait", from_the_menu()},
                          Case{"while redirected standard input has given nothing", waiting_pipe_from_a_terminal()}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(launch(c.streams));
        ASSERT_TRUE(x_->request_close(window_));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

// Another client destroying the window (a session's tool, xdotool windowclose) is the window
// going away: the orderly end, with nothing on standard error.
TEST_F(WindowEndToEnd, TheWindowDestroyedByAnotherClientIsTheOrderlyEndAndWritesNothing) {
    const std::filesystem::path folder = screen_diff_folder("window-destroyed");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ASSERT_TRUE(start_desktop(1024, 768));
    struct Case {
        const char* what;
        Streams streams;
    };
    for (Case c : {Case{"at the key wait", from_the_menu()},
                   Case{"while redirected standard input has given nothing", waiting_pipe_from_a_terminal()}}) {
        SCOPED_TRACE(c.what);
        c.streams.stdout_to = Streams::Output::file;
        c.streams.stdout_path = (folder / "stdout.txt").string();
        c.streams.stderr_path = (folder / "stderr.txt").string();
        ASSERT_TRUE(launch(c.streams));
        ASSERT_TRUE(shows(lesson_screen(), 1, 0, 0, "window-destroyed"));
        ASSERT_TRUE(run_on_display({"xdotool", "windowclose", std::to_string(window_)}, server_->display()));
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_EQ(file_text(folder / "stdout.txt"), "");
        EXPECT_EQ(file_text(folder / "stderr.txt"), "");
    }
}

// A window manager that has gone leaves its properties on the root window, naming a window that
// no longer exists: the window must take the display for one without a window manager, where
// Alt-Enter covers the screen itself and comes back to the exact screen.
TEST_F(WindowEndToEnd, AfterTheWindowManagerHasGoneAltEnterTwiceLeavesTheExactScreen) {
    ASSERT_TRUE(start_desktop(2560, 1440, true));
    const Framebuffer expected = lesson_screen();
    {
        SCOPED_TRACE("a window of the program that openbox manages");
        ASSERT_TRUE(launch(from_the_menu()));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
    window_manager_ = Launched{};  // openbox is killed and waited for
    ASSERT_TRUE(x_->window_manager_running()) << "openbox's properties are left on the root window";
    ASSERT_TRUE(launch(from_the_menu()));
    EXPECT_TRUE(shows(expected, 3, 0, 0, "window-manager-gone-start"));
    ASSERT_TRUE(keys({"alt+Return"}));
    EXPECT_TRUE(shows_whole_screen(expected, "window-manager-gone-fullscreen"));
    ASSERT_TRUE(keys({"alt+Return"}));
    EXPECT_TRUE(shows(expected, 3, 0, 0, "window-manager-gone-windowed"));
    EXPECT_TRUE(still_waits(expected, 3, 0, 0, "window-manager-gone-windowed"));
    ASSERT_TRUE(keys({"a"}));
    EXPECT_TRUE(ends_with_status_zero());
}

TEST_F(WindowEndToEnd, TheDisplayGoingAwayIsTheOrderlyEndAndWritesNothing) {
    const std::filesystem::path folder = screen_diff_folder("window-display-gone");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    struct Case {
        const char* what;
        Streams streams;
    };
    for (Case c : {Case{"at the key wait", from_the_menu()},
                   Case{"while redirected standard input has given nothing", waiting_pipe_from_a_terminal()}}) {
        SCOPED_TRACE(c.what);
        c.streams.stdout_to = Streams::Output::file;
        c.streams.stdout_path = (folder / "stdout.txt").string();
        c.streams.stderr_path = (folder / "stderr.txt").string();
        ASSERT_TRUE(start_desktop(1024, 768));
        ASSERT_TRUE(launch(c.streams));
        ASSERT_TRUE(shows(lesson_screen(), 1, 0, 0, "window-display-gone"));
        x_.reset();
        server_.reset();  // the X server ends
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_EQ(file_text(folder / "stdout.txt"), "");
        EXPECT_EQ(file_text(folder / "stderr.txt"), "");
    }
}

// Every signal whose default action ends the process, sent from outside, closes the window
// and ends the program by that signal; one that the program was started ignoring stays ignored.
TEST_F(WindowEndToEnd, SignalsFromOutsideCloseTheWindowAndEndTheProgramByThatSignal) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    std::vector<int> signals;
    for (const host::EndingSignal& s : host::ending_signals) {
        if (s.cause == host::SignalCause::from_outside) signals.push_back(s.number);
    }
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGRTMAX);
    for (const int signal_number : signals) {
        for (const Streams& streams : {from_the_menu(), waiting_pipe_from_a_terminal()}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (streams.stdin_from == Streams::Input::pipe ? ", stdin a pipe" : ""));
            ASSERT_TRUE(launch(streams));
            ASSERT_EQ(::kill(run_.pid(), signal_number), 0);
            const Ending ending = run_.wait(end_limit_ms);
            ASSERT_TRUE(ending.ended);
            EXPECT_FALSE(ending.exited) << "exit status " << ending.exit_status;
            EXPECT_EQ(ending.signal, signal_number);
        }
    }
    for (const int signal_number : {SIGUSR1, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(std::string(strsignal(signal_number)) + ", ignored at start");
        Streams ignoring = from_the_menu();
        ignoring.ignored_signals = {signal_number};
        ASSERT_TRUE(launch(ignoring));
        EXPECT_TRUE(ignores(run_.pid(), signal_number)) << "the program no longer ignores it";
        ASSERT_EQ(::kill(run_.pid(), signal_number), 0);
        // The signal, had it been taken, would have been there before the expose and the key:
        // the program ends by the key, with status 0, not by the signal.
        EXPECT_TRUE(still_waits(lesson_screen(), 2, 0, 0, "window-ignored-signal"));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

TEST_F(WindowEndToEnd, RedirectedStandardInputEndsTheWaitWithItsFirstByte) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    Streams one_byte = from_a_terminal(Streams::Input::pipe);
    one_byte.stdin_bytes = "x";
    run_ = launch_program({program_path()}, server_->display(), one_byte);
    ASSERT_TRUE(run_.started());
    EXPECT_TRUE(ends_with_status_zero());
}

// Started from a terminal, an empty standard input is an empty redirected input, display or not.
TEST_F(WindowEndToEnd, FromATerminalAnEmptyStandardInputEndsAtOnce) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    run_ = launch_program({program_path()}, server_->display(), from_a_terminal(Streams::Input::null));
    ASSERT_TRUE(run_.started());
    EXPECT_TRUE(ends_with_status_zero());
}

// Started from a desktop menu, the window is the console whatever the streams are: the lesson
// waits for a key in the window, and the error report appears in the window with its prompt.
TEST_F(WindowEndToEnd, FromADesktopMenuTheWindowIsTheConsole) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const Framebuffer lesson = lesson_screen();
    const HeadlessReport report = headless_report(true);
    for (const Streams::Output out : {Streams::Output::null, Streams::Output::socket}) {
        const bool socket = out == Streams::Output::socket;
        SCOPED_TRACE(socket ? "stdout a socket" : "stdout /dev/null");
        Streams streams = from_the_menu();
        streams.stdout_to = out;
        ASSERT_TRUE(launch(streams));
        EXPECT_TRUE(shows(lesson, 2, 0, 0, "window-menu-lesson"));
        EXPECT_TRUE(still_waits(lesson, 2, 0, 0, "window-menu-lesson")) << "the lesson did not wait for a key";
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_EQ(run_.socket_output(), "");

        ASSERT_TRUE(launch(streams, true));
        EXPECT_TRUE(shows(report.screen, 2, 0, 0, "window-menu-report"));
        EXPECT_TRUE(still_waits(report.screen, 2, 0, 0, "window-menu-report")) << "the prompt did not wait";
        ASSERT_TRUE(keys({"space"}));
        EXPECT_TRUE(ends_with_status(illegal_function_call_status));
        // The failing run is the test program, which has written its banner there before.
        EXPECT_EQ(run_.socket_output().find("Illegal function call"), std::string::npos);
    }
}

TEST_F(WindowEndToEnd, TheErrorReportAppearsInTheWindowAndItsPromptWaitsForAKey) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const HeadlessReport expected = headless_report(true);
    ASSERT_TRUE(launch(from_a_terminal(), true));
    EXPECT_TRUE(shows(expected.screen, 2, 0, 0, "window-error-report"));
    EXPECT_TRUE(still_waits(expected.screen, 2, 0, 0, "window-error-report")) << "the prompt did not wait";
    ASSERT_TRUE(keys({"space"}));
    EXPECT_TRUE(ends_with_status(illegal_function_call_status));
}

TEST_F(WindowEndToEnd, WithStandardOutputRedirectedTheReportGoesThereAndNothingWaits) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    const HeadlessReport expected = headless_report(false);
    ASSERT_FALSE(expected.stdout_text.empty());
    const std::filesystem::path report = screen_diff_folder("window-report-file") / "stdout.txt";
    std::error_code ignored;
    std::filesystem::create_directories(report.parent_path(), ignored);
    run_ = launch_failing_run(server_->display(), from_a_terminal(), report.string());
    ASSERT_TRUE(run_.started());
    EXPECT_TRUE(ends_with_status(illegal_function_call_status));
    EXPECT_EQ(file_text(report), expected.stdout_text);
}

// A write to a closed pipe is the write's error: the report is lost, and the program ends as
// after any report, with the error's number.
TEST_F(WindowEndToEnd, AReportToAClosedPipeEndsWithTheErrorsNumber) {
    ASSERT_TRUE(start_desktop(1600, 1200));
    run_ = launch_failing_run(server_->display(), from_a_terminal(), "broken-pipe");
    ASSERT_TRUE(run_.started());
    EXPECT_TRUE(ends_with_status(illegal_function_call_status));
}

// --- which host shows the program when a display is named but cannot show the window

// A display name that no X server answers: a display number with no socket.
std::string display_that_does_not_exist() {
    for (int number = 4242;; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) return ":" + std::to_string(number);
    }
}

// The lesson as the terminal shows it, on a pseudo-terminal, with DISPLAY (and `extra`) set.
void expect_the_terminal_shows_the_lesson(const std::string& display,
                                          const std::vector<std::pair<std::string, std::string>>& extra = {},
                                          const std::vector<std::string>& also_unset = {}) {
    PtyOptions options;
    options.set_environment.emplace_back("DISPLAY", display);
    // As for every run on a display (see launch_program): SDL's start, even when it fails, leaves
    // allocations of the desktop libraries (D-Bus) that are not the program's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.set_environment.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    for (const auto& e : extra) options.set_environment.push_back(e);
    options.unset_environment = {"WAYLAND_DISPLAY"};
    options.unset_environment.insert(options.unset_environment.end(), also_unset.begin(), also_unset.end());
    PtySession session{options};
    const bool drawn = session.wait_until(
        [&] { return session.screen().row_text(0).find("Double Integral") != std::string::npos; }, window_limit_ms);
    EXPECT_TRUE(drawn) << "the terminal shows: " << session.screen().row_text(0);
    EXPECT_TRUE(session.screen().alternate_screen());
    session.send("x");
    expect_exit_zero(session.wait_end(end_limit_ms));
}

// Without a terminal, the report of the first call, the screen mode, on standard output. The
// streams go to a folder of the calling test's own, as the tests that call this run side by side.
void expect_the_error_5_report(const std::string& display, const std::vector<std::string>& environment = {}) {
    const std::filesystem::path folder = screen_diff_folder(
        std::string("window-no-display-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    Streams streams;
    streams.stdin_from = Streams::Input::null;
    streams.stdout_to = Streams::Output::file;
    streams.stdout_path = (folder / "stdout.txt").string();
    streams.stderr_path = (folder / "stderr.txt").string();
    Launched run = launch_program({program_path()}, display, streams, environment);
    const Ending ending = run.wait(end_limit_ms);
    ASSERT_TRUE(ending.ended) << "still waiting, on a display that shows nothing";
    expect_exit_status(ending, illegal_function_call_status);
    EXPECT_EQ(file_text(folder / "stdout.txt"),
              "\r\nIllegal function call in module QUELFAR  at address 0001:0001\r\n");
    EXPECT_EQ(file_text(folder / "stderr.txt"), "");
}

TEST_F(WindowEndToEnd, ADisplayThatDoesNotExistGoesOnToTheTerminalElseTheReport) {
    const std::string display = display_that_does_not_exist();
    {
        SCOPED_TRACE("on a terminal");
        expect_the_terminal_shows_the_lesson(display);
    }
    {
        SCOPED_TRACE("without a terminal");
        expect_the_error_5_report(display);
    }
}

// An 8-bit X server: SDL has neither a window surface nor a renderer for it. SDL's offscreen
// driver shows nothing anyone can see.
TEST_F(WindowEndToEnd, ADisplayThatCannotShowTheWindowGoesOnToTheTerminalElseTheReport) {
    {
        SCOPED_TRACE("an 8-bit display");
        ASSERT_TRUE(start_desktop(1024, 768, false, 8));
        expect_the_terminal_shows_the_lesson(server_->display());
        expect_the_error_5_report(server_->display());
    }
    {
        SCOPED_TRACE("SDL's offscreen driver");
        ASSERT_TRUE(start_desktop(1024, 768));
        expect_the_terminal_shows_the_lesson(server_->display(), {{"SDL_VIDEODRIVER", "offscreen"}});
        expect_the_error_5_report(server_->display(), {"SDL_VIDEODRIVER=offscreen"});
    }
}

// An X connection that breaks while the window host starts (SDL's start sends some 5,500 bytes
// on this desktop before the window is made): no display, as if none were there. Once the window
// shows, the same break is the orderly end.
TEST_F(WindowEndToEnd, AnXConnectionLostBeforeTheWindowShowsIsNoDisplayAndAfterItTheOrderlyEnd) {
    ASSERT_TRUE(start_desktop(1024, 768));
    for (const std::size_t client_bytes : {std::size_t{12}, std::size_t{1000}, std::size_t{4000}}) {
        SCOPED_TRACE("cut after " + std::to_string(client_bytes) + " bytes from the program");
        XConnectionCutter cutter{server_->display(), client_bytes};
        ASSERT_TRUE(cutter.started());
        {
            SCOPED_TRACE("on a terminal");
            expect_the_terminal_shows_the_lesson(cutter.display());
        }
        {
            SCOPED_TRACE("without a terminal");
            expect_the_error_5_report(cutter.display());
        }
        EXPECT_GE(cutter.cuts(), 2);  // each run's start was cut
    }
    {
        SCOPED_TRACE("cut once the window shows");
        const std::filesystem::path folder = screen_diff_folder("window-cut-connection");
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        XConnectionCutter cutter{server_->display(), std::nullopt};
        ASSERT_TRUE(cutter.started());
        Streams streams = from_the_menu();
        streams.stdout_to = Streams::Output::file;
        streams.stdout_path = (folder / "stdout.txt").string();
        streams.stderr_path = (folder / "stderr.txt").string();
        run_ = launch_program({program_path()}, cutter.display(), streams);
        const std::optional<unsigned long> found =
            find_window(server_->display(), window_name, run_.pid(), window_limit_ms);
        ASSERT_TRUE(found.has_value());
        window_ = *found;
        ASSERT_TRUE(shows(lesson_screen(), 1, 0, 0, "window-cut-connection"));
        cutter.cut_all();
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_GE(cutter.cuts(), 1);
        EXPECT_EQ(file_text(folder / "stdout.txt"), "");
        EXPECT_EQ(file_text(folder / "stderr.txt"), "");
    }
}

// A storm of resizes with no window manager, the pointer in the middle of the screen, so that
// each resize takes the window from under it and back: the window shows the whole screen
// afterwards, and a key after thousands of queued resizes ends the program as promptly as ever.
TEST_F(WindowEndToEnd, AfterAStormOfResizesTheWindowShowsTheScreenAndAKeyEndsTheProgram) {
    ASSERT_TRUE(start_desktop(1920, 1080));
    ASSERT_TRUE(launch(from_the_menu()));
    ASSERT_TRUE(shows(lesson_screen(), 2, 0, 0, "window-resize-storm"));
    // At the top-left corner the window stays on the screen at every size of the storm.
    ASSERT_TRUE(resize_window(server_->display(), window_, 1280, 960));
    ASSERT_TRUE(move_pointer(server_->display(), 960, 540));
    ASSERT_TRUE(x_->resize_storm(window_, 10000, 1920, 1080));
    EXPECT_TRUE(shows_whole_screen(lesson_screen(), "window-resize-storm"));
    ASSERT_TRUE(x_->resize_storm(window_, 30000, 1920, 1080));
    ASSERT_TRUE(keys({"x"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// Docks and task bars find the desktop entry by the window's class, and show the icon it carries:
// the package's 64 x 64 icon, pixel for pixel (the header is checked against the package's
// icon by the unit tests).
TEST_F(WindowEndToEnd, TheWindowCarriesTheDesktopEntrysClassAndThePackagesIcon) {
    ASSERT_TRUE(start_desktop(1024, 768));
    ASSERT_TRUE(launch(from_the_menu()));
    const std::string id = std::to_string(window_);
    const std::optional<std::string> wm_class =
        run_on_display({"xprop", "-id", id, "-notype", "WM_CLASS"}, server_->display());
    ASSERT_TRUE(wm_class.has_value());
    EXPECT_EQ(*wm_class, "WM_CLASS = \"io.github.quelfar.quelfar\", \"io.github.quelfar.quelfar\"\n");
    const std::optional<std::string> icon = run_on_display(
        {"xprop", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}, server_->display());
    ASSERT_TRUE(icon.has_value());
    std::string expected = "_NET_WM_ICON = " + std::to_string(host::sdl::window_icon_px) + ", " +
                           std::to_string(host::sdl::window_icon_px);
    for (const std::string_view row : host::sdl::window_icon_rows) {
        for (const char digit : row) {
            const auto index = static_cast<std::size_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
            const image::Rgb rgb = image::shown_colour(platform::standard_palette[index]);
            expected += ", " + std::to_string(0xFF000000UL | static_cast<unsigned long>(rgb.red) << 16U |
                                              static_cast<unsigned long>(rgb.green) << 8U | rgb.blue);
        }
    }
    EXPECT_EQ(*icon, expected + "\n");
    ASSERT_TRUE(keys({"x"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// --- what the window's start leaves behind

// The processes whose parent is this test program, but for those of `known`: with this process
// its descendants' subreaper, every process that a program it started left running when it ended
// is among them. Those that have ended already are reaped and not counted.
std::vector<int> children_left(const std::vector<int>& known) {
    std::vector<int> left;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // After the command's name, which ends at the last ')': the state, then the parent.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        const int pid = std::stoi(name);
        if (parent != ::getpid() || std::find(known.begin(), known.end(), pid) != known.end()) continue;
        if (state == 'Z') {
            (void)::waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        left.push_back(pid);
    }
    return left;
}

// "pid: command line" of each of `pids`, a line each.
std::string described(const std::vector<int>& pids) {
    std::string text;
    for (const int pid : pids) {
        std::string command = file_text("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        text += std::to_string(pid) + ": " + command + "\n";
    }
    return text;
}

// Ends the children of this process `pids` and reaps them.
void end_children(const std::vector<int>& pids) {
    for (const int pid : pids) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
    }
}

// The configuration of a session bus of the test's own, listening on `socket` only.
std::string bus_configuration(const std::filesystem::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// The standard output of `argv`, its complaints (a bus not there yet, a connection gone
// before it was asked about) left out.
std::optional<std::string> quiet_output_of(const std::vector<std::string>& argv) {
    return output_of(argv, 10000, [] {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDERR_FILENO);
    });
}

// The processes connected to the bus at `address`, as the bus knows them; nothing when the bus
// does not answer.
std::optional<std::vector<int>> bus_clients(const std::string& address) {
    const std::vector<std::string> ask{"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus"};
    std::vector<std::string> list = ask;
    list.emplace_back("org.freedesktop.DBus.ListNames");
    const std::optional<std::string> names = quiet_output_of(list);
    if (!names) return std::nullopt;
    std::vector<int> pids;
    // Each connection has a unique name, ":1.N".
    for (std::size_t at = names->find("\":"); at != std::string::npos; at = names->find("\":", at + 1)) {
        const std::string name = names->substr(at + 1, names->find('"', at + 1) - at - 1);
        std::vector<std::string> pid_of = ask;
        pid_of.insert(pid_of.end(), {"org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name});
        const std::optional<std::string> reply = quiet_output_of(pid_of);
        if (const std::size_t number = reply ? reply->find("uint32 ") : std::string::npos;
            number != std::string::npos) {
            pids.push_back(std::stoi(reply->substr(number + 7)));
        }
    }
    return pids;
}

// The machine's D-Bus id, as libdbus reads it.
std::string dbus_machine_id() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (std::getline(in, id) && !id.empty()) return id;
    }
    return {};
}

// SDL asks libdbus for the session bus as the window's video starts. Where the program's
// environment names one, or a dbus-launch has advertised one on the X server, the window is on
// it. Where there is none (a new Xvfb, a bare X session, a kiosk), libdbus would start one
// (dbus-launch --autolaunch), which would outlive the program: nothing the program started may
// be left once it has ended.
TEST_F(WindowEndToEnd, TheWindowUsesTheSessionBusThereIsAndLeavesNothingRunningWhereThereIsNone) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/dbus-launch"))
        << "needs dbus-launch, which a window on an X server with no session bus could start: apt-get install dbus-x11";
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/dbus-daemon")) << "needs dbus-daemon: apt-get install dbus";
    // Orphans of the program become this process's children, where they can be seen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::filesystem::path folder = screen_diff_folder("window-session-bus");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path socket = folder / "bus";
    const std::filesystem::path configuration = folder / "bus.conf";
    std::ofstream(configuration) << bus_configuration(socket);
    const std::string address = "unix:path=" + socket.string();
    Streams quiet;
    quiet.stdin_from = Streams::Input::null;
    quiet.stdout_to = Streams::Output::null;
    quiet.stderr_path = "/dev/null";

    enum class Bus { none, in_the_environment, on_the_x_server };
    for (const Bus bus : {Bus::none, Bus::in_the_environment, Bus::on_the_x_server}) {
        SCOPED_TRACE(bus == Bus::none                 ? "no session bus"
                     : bus == Bus::in_the_environment ? "a session bus in the environment"
                                                      : "a session bus advertised on the X server");
        ASSERT_TRUE(start_desktop(1024, 768));
        std::filesystem::remove(socket, ignored);
        std::vector<int> ours{server_->pid()};  // what the test itself started but the bus of dbus-launch
        // Putting a name alone in the environment takes it out.
        std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
        Launched daemon;
        if (bus == Bus::in_the_environment) {
            daemon = launch_program({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + configuration.string()},
                                    server_->display(), quiet);
            ASSERT_TRUE(daemon.started());
            ours.push_back(daemon.pid());
            environment.front() = "DBUS_SESSION_BUS_ADDRESS=" + address;
        } else if (bus == Bus::on_the_x_server) {
            // dbus-launch starts the bus and a process that watches the X server for it and owns
            // the selection where the bus is advertised; both are left to this process, and are
            // known by the configuration in their command lines.
            ASSERT_TRUE(run_on_display({"dbus-launch", "--autolaunch=" + dbus_machine_id(),
                                        "--config-file=" + configuration.string(), "--sh-syntax"},
                                       server_->display())
                            .has_value());
        }
        if (bus != Bus::none) {
            std::optional<std::vector<int>> clients;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
            while (!(clients = bus_clients(address)) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(clients.has_value()) << "the test's bus does not answer";
        }
        ASSERT_TRUE(launch(from_the_menu(), false, environment));
        EXPECT_TRUE(shows(lesson_screen(), 1, 0, 0, "window-session-bus"));
        if (bus != Bus::none) {
            // SDL keeps its connection to the bus open while its video runs.
            const std::optional<std::vector<int>> clients = bus_clients(address);
            ASSERT_TRUE(clients.has_value());
            EXPECT_NE(std::find(clients->begin(), clients->end(), run_.pid()), clients->end())
                << "the program is not on the session bus";
        }
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
        std::vector<int> left;
        std::vector<int> test_bus;
        for (const int pid : children_left(ours)) {
            const bool of_the_test = described({pid}).find(configuration.string()) != std::string::npos;
            (of_the_test ? test_bus : left).push_back(pid);
        }
        EXPECT_EQ(described(left), "") << "left running by the program";
        EXPECT_EQ(test_bus.empty(), bus != Bus::on_the_x_server) << described(test_bus);
        end_children(left);
        end_children(test_bus);
    }
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

// An X server that takes connections and never answers (stopped): the start asks it for at most
// two seconds, then goes on as without a display.
TEST_F(WindowEndToEnd, AnXServerThatDoesNotAnswerGoesOnToTheTerminalElseTheReport) {
    ASSERT_TRUE(start_desktop(1024, 768));
    x_.reset();
    ASSERT_TRUE(server_->pause(true));
    {
        SCOPED_TRACE("on a terminal");
        expect_the_terminal_shows_the_lesson(server_->display());
    }
    {
        SCOPED_TRACE("without a terminal");
        expect_the_error_5_report(server_->display());
    }
    ASSERT_TRUE(server_->pause(false));
}

// A display on a host, as ssh's X forwarding sets it, whose server does not answer its set-up
// whole: the window's start is bounded there as on a local socket. The same server over TCP,
// answering, shows the window.
TEST_F(WindowEndToEnd, AnXDisplayOverTcpThatDoesNotAnswerGoesOnToTheTerminalElseTheReport) {
    server_ = std::make_unique<XvfbServer>(1024, 768, 24, true);
    ASSERT_TRUE(server_->started()) << "Xvfb did not start";
    x_ = std::make_unique<XClient>(server_->display());
    ASSERT_TRUE(x_->connected());
    {
        SCOPED_TRACE("the server answering over TCP");
        run_ = launch_program({program_path()}, server_->tcp_display(), from_the_menu());
        const std::optional<unsigned long> found =
            find_window(server_->display(), window_name, run_.pid(), window_limit_ms);
        ASSERT_TRUE(found.has_value());
        window_ = *found;
        EXPECT_TRUE(shows(lesson_screen(), 1, 0, 0, "window-over-tcp"));
        ASSERT_TRUE(keys({"a"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
    x_.reset();
    {
        SCOPED_TRACE("the server stopped, reached over TCP");
        ASSERT_TRUE(server_->pause(true));
        expect_the_terminal_shows_the_lesson(server_->tcp_display());
        expect_the_error_5_report(server_->tcp_display());
        ASSERT_TRUE(server_->pause(false));
    }
    struct Case {
        const char* what;
        FakeXServer::Listen where;
        std::string reply;
    };
    const Case cases[] = {
        {"a listener that says nothing", FakeXServer::Listen::tcp, ""},
        {"a listener that sends 8 bytes of its reply and stops", FakeXServer::Listen::tcp,
         x_setup_reply_header(1, 100)},
        {"a local socket that sends 8 bytes of its reply and stops", FakeXServer::Listen::local,
         x_setup_reply_header(1, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeXServer fake{c.where, c.reply};
        ASSERT_TRUE(fake.started());
        expect_the_terminal_shows_the_lesson(fake.display());
        expect_the_error_5_report(fake.display());
    }
    {
        SCOPED_TRACE("nothing listening on the port");
        std::string display;
        {
            FakeXServer gone{FakeXServer::Listen::tcp, ""};
            ASSERT_TRUE(gone.started());
            display = gone.display();
        }
        expect_the_terminal_shows_the_lesson(display);
        expect_the_error_5_report(display);
    }
}

// A compositor's socket whose queue of connections is full: it listens with a queue of none and
// takes no connection, and the connections that fill the queue are made before the program
// starts. libwayland's own connect would wait there for ever.
class FullWaylandSocket {
public:
    FullWaylandSocket() {
        const std::filesystem::path parent = std::filesystem::path(QUELFAR_BINARY_DIR) / "test-runtime";
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
        std::string folder = (parent / "full-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) return;
        runtime_dir_ = folder;
        const std::string path = folder + "/wayland-full";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (listener_ < 0 || path.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            return;
        }
        // Connections until one is refused for want of room: the queue is then full.
        for (int n = 0; n < 64; ++n) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                full_ = errno == EAGAIN;
                ::close(fd);
                break;
            }
            queued_.push_back(fd);
        }
    }
    ~FullWaylandSocket() {
        for (const int fd : queued_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
        std::error_code ignored;
        if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
    }
    FullWaylandSocket(const FullWaylandSocket&) = delete;
    FullWaylandSocket& operator=(const FullWaylandSocket&) = delete;

    bool full() const { return full_; }
    const std::string& runtime_dir() const { return runtime_dir_; }

private:
    std::string runtime_dir_;
    int listener_{-1};
    std::vector<int> queued_;
    bool full_{false};
};

TEST_F(WindowEndToEnd, AWaylandSocketWithAFullQueueGoesOnToTheTerminalElseTheReport) {
    FullWaylandSocket socket;
    ASSERT_TRUE(socket.full()) << "the socket's queue could not be filled";
    {
        SCOPED_TRACE("on a terminal");
        expect_the_terminal_shows_the_lesson(
            "", {{"WAYLAND_DISPLAY", "wayland-full"}, {"XDG_RUNTIME_DIR", socket.runtime_dir()}});
    }
    {
        SCOPED_TRACE("without a terminal");
        expect_the_error_5_report("", {"WAYLAND_DISPLAY=wayland-full", "XDG_RUNTIME_DIR=" + socket.runtime_dir()});
    }
}

// A Wayland display that can take no key or cannot be found: a compositor with no seat, and a
// socket name with no runtime directory to look for it in (libwayland would complain on
// standard error). Neither may crash the start or write anything of its own.
TEST_F(WindowEndToEnd, AWaylandDisplayThatCannotBeUsedGoesOnToTheTerminalElseTheReport) {
    SeatlessCompositor compositor;
    ASSERT_TRUE(compositor.started()) << "needs libwayland-server: apt-get install libwayland-server0";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<std::string> unset;
        int clients;  // the connections the compositor sees from the two runs
    };
    const std::vector<Case> cases{
        {"a compositor without a seat",
         {{"WAYLAND_DISPLAY", compositor.socket_name()}, {"XDG_RUNTIME_DIR", compositor.runtime_dir()}},
         {},
         2},
        {"no runtime directory", {{"WAYLAND_DISPLAY", compositor.socket_name()}}, {"XDG_RUNTIME_DIR"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int clients_before = compositor.clients();
        {
            SCOPED_TRACE("on a terminal");
            expect_the_terminal_shows_the_lesson("", c.set, c.unset);
        }
        {
            SCOPED_TRACE("without a terminal");
            std::vector<std::string> environment;
            for (const auto& [name, value] : c.set) environment.push_back(std::string(name).append("=").append(value));
            for (const std::string& name : c.unset) environment.push_back(name);  // putenv without '=' removes it
            expect_the_error_5_report("", environment);
        }
        EXPECT_EQ(compositor.clients() - clients_before, c.clients);
    }
}

}  // namespace
}  // namespace quelfar::testing

#else

TEST(WindowEndToEnd, NeedsTheWindow) { GTEST_SKIP() << "built without SDL2 (apt-get install libsdl2-dev)"; }

#endif
