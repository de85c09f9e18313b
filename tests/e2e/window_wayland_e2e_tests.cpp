// End-to-end tests of the Wayland window: the built program on a headless sway, its window read
// back with grim, keys typed with wtype, the compositor driven with swaymsg.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WAYLAND

#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
#include "host/wayland/wayland_host.hpp"
#include "lesson/lesson.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "tests/support/process_waits.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/sway_session.hpp"
#include "tests/support/window_read_back.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;

constexpr int window_limit_ms = 15000;  // for the window to appear or show a picture
constexpr int end_limit_ms = 5000;      // for the program to end once told to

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

// The same on the headless host, with standard output the console: the screen at the prompt.
Framebuffer report_screen() {
    host::HeadlessHost headless;
    headless.stdout_console = true;
    headless.empty_looks_allowed = 0;
    try {
        fail_on_the_graphics_screen(headless);
    } catch (const host::HeadlessStall&) {
    } catch (const host::ProgramEnded&) {
    }
    return platform::machine().framebuffer;
}

// The failing run in the window is this test program started again with
// QUELFAR_WAYLAND_E2E_CHILD set: its global set-up then runs the failing calls on the Wayland
// host instead of the tests.
class ChildRun : public ::testing::Environment {
public:
    void SetUp() override {
        const char* run = std::getenv("QUELFAR_WAYLAND_E2E_CHILD");
        if (run == nullptr || std::string_view(run) != "fail-on-the-graphics-screen") return;
        platform::Host* window = host::wayland::open_wayland_host();
        if (window == nullptr) ::_exit(98);
        fail_on_the_graphics_screen(*window);
    }
};

[[maybe_unused]] ::testing::Environment* const child_run = ::testing::AddGlobalTestEnvironment(new ChildRun);

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What every thread of process `pid` is doing, as /proc/<pid>/task/<tid>/syscall tells: the
// number and arguments of the system call it is blocked in, or "running" (for a failure's message).
std::vector<std::string> thread_calls(int pid) {
    std::vector<std::string> calls;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ignored)) {
        std::string line = file_text(entry.path() / "syscall");
        if (!line.empty() && line.back() == '\n') line.pop_back();
        calls.push_back(line);
    }
    return calls;
}

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_sway_packages();
        if (!missing.empty()) GTEST_SKIP() << "needs a Wayland compositor for tests: apt-get install" << missing;
        folder_ = screen_diff_folder("wayland-" +
                                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
    }

    // Starts sway with one output, then the program on it as a desktop menu starts it, and
    // waits for its window to have the focus.
    ::testing::AssertionResult start(int width_px, int height_px, int scale = 1, bool floating = false,
                                     const std::vector<std::string>& environment = {}, bool failing_run = false) {
        run_ = Launched{};
        sway_ = std::make_unique<SwaySession>(width_px, height_px, scale, floating);
        if (!sway_->started()) return ::testing::AssertionFailure() << "sway did not start";
        Streams streams;
        streams.stdin_from = Streams::Input::null;
        streams.stdout_to = Streams::Output::file;
        streams.stdout_path = (folder_ / "stdout.txt").string();
        streams.stderr_path = (folder_ / "stderr.txt").string();
        std::vector<std::string> env = sway_->environment();
        if (failing_run) env.emplace_back("QUELFAR_WAYLAND_E2E_CHILD=fail-on-the-graphics-screen");
        env.insert(env.end(), environment.begin(), environment.end());
        run_ = launch_program({failing_run ? "/proc/self/exe" : program_path()}, "", streams, env);
        if (!run_.started()) return ::testing::AssertionFailure() << "could not start the program";
        const std::optional<SwayWindow> found = sway_->window_of(run_.pid(), window_limit_ms);
        if (!found) return ::testing::AssertionFailure() << "no focused window of the program in sway's tree";
        window_ = *found;
        return ::testing::AssertionSuccess();
    }

    // Waits until the window shows the lesson whole, at the largest whole scale its size in
    // physical pixels allows, centred in black.
    ::testing::AssertionResult shows_the_lesson(int expected_scale) { return shows(lesson_screen(), expected_scale); }

    // Waits until the window shows `expected` whole, at `expected_scale`, centred in black.
    ::testing::AssertionResult shows(const Framebuffer& expected, int expected_scale) {
        std::optional<image::RgbImage> shot;
        ReadBack seen;
        int scale = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            if (const std::optional<SwayWindow> now = sway_->window_of(run_.pid(), 1000)) window_ = *now;
            shot = sway_->capture(window_);
            if (shot) {
                seen = read_back_centred(*shot, scale);
                if (seen.problem.empty() && scale == expected_scale && seen.screen.pixels() == expected.pixels()) {
                    return ::testing::AssertionSuccess();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        if (!shot) return ::testing::AssertionFailure() << "grim could not read the window";
        std::string error;
        write_png(folder_ / "window.png", *shot, error);
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        result << "the window is " << shot->width_px << " x " << shot->height_px << " physical pixels, read at scale "
               << scale << " (expected " << expected_scale << "); see " << (folder_ / "window.png").string() << ": ";
        if (!seen.problem.empty()) return result << seen.problem;
        return result << screens_match(seen.screen, expected, "wayland-window").message();
    }

    ::testing::AssertionResult ends_with_status_zero() {
        const Ending ending = run_.wait(end_limit_ms);
        if (!ending.ended) return ::testing::AssertionFailure() << "still running after " << end_limit_ms << " ms";
        if (!ending.exited) return ::testing::AssertionFailure() << "ended by signal " << ending.signal;
        if (ending.exit_status != 0) return ::testing::AssertionFailure() << "exit status " << ending.exit_status;
        return ::testing::AssertionSuccess();
    }

    // Waits until every thread of the program sleeps in a call with no time limit: a program
    // that keeps a timer or polls is never seen so.
    ::testing::AssertionResult asleep_without_limit() {
        std::vector<std::string> calls;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            if (asleep_without_deadline(run_.pid())) return ::testing::AssertionSuccess();
            calls = thread_calls(run_.pid());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        ::testing::AssertionResult result = ::testing::AssertionFailure() << "its threads' system calls:";
        for (const std::string& call : calls) result << "\n  " << call;
        return result;
    }

    // Waits until sway's tree says the window is (or is not) in full screen, as the program asks.
    ::testing::AssertionResult fullscreen_becomes(bool fullscreen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            const std::optional<SwayWindow> now = sway_->window_of(run_.pid(), 1000);
            if (now && now->fullscreen == fullscreen) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "the window is " << (fullscreen ? "not" : "still") << " in full screen";
    }

    std::filesystem::path folder_;
    std::unique_ptr<SwaySession> sway_;
    Launched run_;
    SwayWindow window_;
};

// sway tiles the window over the whole output: the lesson shows at the largest whole scale of
// the output's physical pixels, also where each logical pixel is two. A key then ends it.
TEST_F(WaylandEndToEnd, TheWindowShowsTheLessonPixelForPixelAtTheLargestWholeScale) {
    struct Case {
        int width_px;
        int height_px;
        int output_scale;
        int expected_scale;
    };
    for (const Case c : {Case{1920, 1080, 1, 2}, Case{1920, 1080, 2, 2}, Case{1024, 768, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.width_px) + " x " + std::to_string(c.height_px) + " at output scale " +
                     std::to_string(c.output_scale));
        ASSERT_TRUE(start(c.width_px, c.height_px, c.output_scale));
        EXPECT_EQ(window_.app_id, "io.github.quelfar.quelfar") << "docks find the desktop entry by the app id";
        EXPECT_TRUE(shows_the_lesson(c.expected_scale));
        ASSERT_TRUE(sway_->type({"x"}));
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
    }
}

// A floating window takes the size it asks for: the largest whole scale that leaves room on the
// output for a title bar, a panel and side borders, which no Wayland compositor tells a window.
TEST_F(WaylandEndToEnd, AFloatingWindowLeavesRoomForItsFrameAndAPanel) {
    struct Case {
        int width_px;
        int height_px;
        int expected_scale;
    };
    for (const Case c : {Case{1920, 1080, 2}, Case{1280, 1024, 1}, Case{1600, 1000, 1}}) {
        SCOPED_TRACE(std::to_string(c.width_px) + " x " + std::to_string(c.height_px));
        ASSERT_TRUE(start(c.width_px, c.height_px, 1, true));
        EXPECT_TRUE(shows_the_lesson(c.expected_scale));
        const std::optional<SwayWindow> now = sway_->window_of(run_.pid(), 1000);
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->width, 640 * c.expected_scale);
        EXPECT_EQ(now->height, 480 * c.expected_scale);
        ASSERT_TRUE(sway_->type({"x"}));
        EXPECT_TRUE(ends_with_status_zero());
    }
}

// Ctrl+Break and Alt-Enter give the program no key; Alt-Enter takes the window to full screen,
// where it shows the lesson at the whole scale again, and back; a key after them ends the wait.
// Each step is shown by the program's answer to what comes after it: the keys come to the
// program in the order they were typed, and the compositor's requests after them.
TEST_F(WaylandEndToEnd, CtrlBreakAndAltEnterDoNotEndTheWaitAndAKeyAfterThemDoes) {
    ASSERT_TRUE(start(1280, 1024));
    ASSERT_TRUE(shows_the_lesson(2));
    ASSERT_TRUE(sway_->type({"-M", "ctrl", "-k", "Pause", "-m", "ctrl"}));
    for (const bool fullscreen : {true, false}) {
        SCOPED_TRACE(fullscreen ? "to full screen" : "back from full screen");
        ASSERT_TRUE(sway_->type({"-M", "alt", "-k", "Return", "-m", "alt"}));
        // The program asks for it, after the keys before.
        EXPECT_TRUE(fullscreen_becomes(fullscreen)) << "Ctrl+Break or Alt-Enter ended the wait";
        EXPECT_TRUE(shows_the_lesson(2));
    }
    // The window made smaller by the compositor, after the last Alt-Enter: the program draws it
    // at its new scale only if it still waits.
    ASSERT_TRUE(sway_->command("[pid=" + std::to_string(run_.pid()) + "] floating enable, resize set 700 px 500 px"));
    EXPECT_TRUE(shows_the_lesson(1)) << "Alt-Enter ended the wait";
    ASSERT_TRUE(sway_->type({"x"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// While it waits, every thread of the program sleeps with no time limit, and what the compositor
// does meanwhile without a word to the window (a look at its tree, a screenshot of it) wakes it
// hardly at all: a program that draws frame after frame sleeps in between too.
TEST_F(WaylandEndToEnd, ItSleepsWhileWaitingAndClosingItEndsItWithStatusZero) {
    ASSERT_TRUE(start(1280, 1024));
    ASSERT_TRUE(shows_the_lesson(2));
    EXPECT_TRUE(asleep_without_limit());
    const std::optional<long> before = voluntary_context_switches(run_.pid());
    for (int look = 0; look < 5; ++look) ASSERT_TRUE(shows_the_lesson(2));
    EXPECT_TRUE(asleep_without_limit());
    const std::optional<long> after = voluntary_context_switches(run_.pid());
    ASSERT_TRUE(before && after);
    EXPECT_LE(*after - *before, 4) << "woken " << (*after - *before) << " times while the compositor was looked at";
    ASSERT_TRUE(sway_->command("[pid=" + std::to_string(run_.pid()) + "] kill"));
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

TEST_F(WaylandEndToEnd, TheCompositorGoingAwayIsTheOrderlyEndAndWritesNothing) {
    ASSERT_TRUE(start(1280, 1024));
    ASSERT_TRUE(shows_the_lesson(2));
    sway_->kill_compositor();
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

// Started from a desktop menu (no controlling terminal, standard output a file), the window is
// the console: the error report appears in it with its prompt, which waits for a key.
TEST_F(WaylandEndToEnd, FromADesktopMenuTheErrorReportAppearsInTheWindowAndItsPromptWaits) {
    ASSERT_TRUE(start(1280, 1024, 1, false, {}, true));
    const Framebuffer report = report_screen();
    ASSERT_TRUE(shows(report, 2));
    // Looked at again: the prompt still waits.
    ASSERT_TRUE(shows(report, 2));
    ASSERT_TRUE(sway_->type({"space"}));
    const Ending ending = run_.wait(end_limit_ms);
    ASSERT_TRUE(ending.ended && ending.exited);
    EXPECT_EQ(ending.exit_status, illegal_function_call_status);
    // The test program's own banner is all that went to standard output.
    EXPECT_EQ(file_text(folder_ / "stdout.txt").find("Illegal function call"), std::string::npos);
}

// Virtual keyboards that come and go while keys arrive (each wtype run makes one with a keymap
// of its own, and the seat's keyboard capability goes and comes with it): the window takes the
// keyboard again each time, and neither crashes nor loses the key after. A key that gives
// nothing (Ctrl+Break) comes first, and 0.2 s later one that ends the wait; and a lone F11.
TEST_F(WaylandEndToEnd, KeyboardsComingAndGoingNeitherCrashItNorLoseAKey) {
    const std::vector<std::vector<std::vector<std::string>>> storms{
        {{"-M", "ctrl", "-k", "Pause", "-m", "ctrl"}, {"x"}},
        {{"-M", "ctrl", "-k", "Pause", "-m", "ctrl"}, {"-k", "F11"}},
        {{"-M", "ctrl", "-k", "Pause", "-m", "ctrl"}, {"x"}},
        {{"-k", "F11"}},
        {{"-M", "ctrl", "-k", "Pause", "-m", "ctrl"}, {"-M", "ctrl", "-k", "Pause", "-m", "ctrl"}, {"x"}},
    };
    int run = 0;
    for (const auto& storm : storms) {
        SCOPED_TRACE("run " + std::to_string(++run));
        ASSERT_TRUE(start(1280, 1024));
        ASSERT_TRUE(shows_the_lesson(2));
        for (std::size_t i = 0; i < storm.size(); ++i) {
            // The keys are paced as a person types them; what is checked is what the program does.
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_TRUE(sway_->type_at_once(storm[i]));
        }
        EXPECT_TRUE(ends_with_status_zero()) << "still running: the last key was lost; by a signal: a crash";
        EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
    }
}

// A floating window in full screen and back: the same size and place as before, and the lesson
// at its whole scale each time.
TEST_F(WaylandEndToEnd, AltEnterTakesAFloatingWindowToFullScreenAndBackExactly) {
    ASSERT_TRUE(start(1920, 1080, 1, true));
    ASSERT_TRUE(shows_the_lesson(2));
    const SwayWindow before = window_;
    EXPECT_EQ(before.width, 1280);
    EXPECT_EQ(before.height, 960);
    ASSERT_TRUE(sway_->type({"-M", "alt", "-k", "Return", "-m", "alt"}));
    ASSERT_TRUE(fullscreen_becomes(true));
    EXPECT_TRUE(shows_the_lesson(2));
    EXPECT_EQ(window_.width, 1920);
    EXPECT_EQ(window_.height, 1080);
    ASSERT_TRUE(sway_->type({"-M", "alt", "-k", "KP_Enter", "-m", "alt"}));
    ASSERT_TRUE(fullscreen_becomes(false));
    EXPECT_TRUE(shows_the_lesson(2));
    EXPECT_EQ(window_.width, before.width);
    EXPECT_EQ(window_.height, before.height);
    EXPECT_EQ(window_.x, before.x);
    EXPECT_EQ(window_.y, before.y);
    ASSERT_TRUE(sway_->type({"x"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// Every configure the compositor sends is acknowledged and answered, before the next event is
// taken, by a commit of a new picture: a floating window (whose first configure leaves the size to
// it), full screen and back. libwayland's own log of the connection (WAYLAND_DEBUG) tells the
// order of what came and what was sent.
TEST_F(WaylandEndToEnd, EveryConfigureIsAnsweredAtOnceWithACommittedPicture) {
    ASSERT_TRUE(start(1920, 1080, 1, true, {"WAYLAND_DEBUG=1"}));
    ASSERT_TRUE(shows_the_lesson(2));
    for (int toggle = 0; toggle < 2; ++toggle) {
        ASSERT_TRUE(sway_->type({"-M", "alt", "-k", "Return", "-m", "alt"}));
        ASSERT_TRUE(fullscreen_becomes(toggle == 0));
    }
    ASSERT_TRUE(shows_the_lesson(2));
    ASSERT_TRUE(sway_->type({"x"}));
    EXPECT_TRUE(ends_with_status_zero());
    std::istringstream log(file_text(folder_ / "stderr.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    int configures = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(" -> ") != std::string::npos || lines[i].find(".configure(") == std::string::npos ||
            lines[i].find("xdg_surface@") == std::string::npos) {
            continue;
        }
        ++configures;
        bool acked = false;
        bool attached = false;
        bool committed = false;
        // The requests sent before the next event.
        for (std::size_t j = i + 1; j < lines.size() && lines[j].find(" -> ") != std::string::npos; ++j) {
            acked = acked || lines[j].find(".ack_configure(") != std::string::npos;
            attached = attached || (acked && lines[j].find("wl_surface@") != std::string::npos &&
                                    lines[j].find(".attach(") != std::string::npos);
            committed = committed || (attached && lines[j].find(".commit()") != std::string::npos);
        }
        EXPECT_TRUE(acked && attached && committed) << "line " << i + 1 << ": " << lines[i];
    }
    // The first, the one to full screen and the one back, at least.
    EXPECT_GE(configures, 3);
}

// The window takes one thread, and the program links neither libwayland nor libxkbcommon: they
// are opened on this path only.
TEST_F(WaylandEndToEnd, OneThreadAndTheWaylandLibrariesOpenedOnlyOnItsPath) {
    const std::optional<std::string> needed = output_of({"ldd", program_path()}, 10000);
    ASSERT_TRUE(needed.has_value()) << "ldd could not read " << program_path();
    for (const char* library : {"libwayland", "libxkbcommon", "libSDL2"}) {
        EXPECT_EQ(needed->find(library), std::string::npos) << *needed;
    }
    ASSERT_TRUE(start(1280, 1024));
    ASSERT_TRUE(shows_the_lesson(2));
    const std::string status = file_text("/proc/" + std::to_string(run_.pid()) + "/status");
    EXPECT_NE(status.find("\nThreads:\t1\n"), std::string::npos) << status;
    const std::string maps = file_text("/proc/" + std::to_string(run_.pid()) + "/maps");
    EXPECT_NE(maps.find("libwayland-client.so"), std::string::npos);
    EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
    ASSERT_TRUE(sway_->type({"x"}));
    EXPECT_TRUE(ends_with_status_zero());
}

// A WAYLAND_DISPLAY that names no compositor: the lesson goes on to the terminal, whose process
// has neither libwayland nor libxkbcommon mapped.
TEST(WaylandTerminalPath, ATerminalStartMapsNoWaylandLibrary) {
    const std::filesystem::path runtime_dir = screen_diff_folder("wayland-terminal-runtime");
    std::error_code ignored;
    std::filesystem::create_directories(runtime_dir, ignored);
    PtyOptions options;
    options.unset_environment = {"DISPLAY", "WAYLAND_SOCKET"};
    options.set_environment.emplace_back("WAYLAND_DISPLAY", "wayland-nobody-listens");
    options.set_environment.emplace_back("XDG_RUNTIME_DIR", runtime_dir.string());
    PtySession session{options};
    const bool drawn = session.wait_until(
        [&] { return session.screen().row_text(0).find("Double Integral") != std::string::npos; }, window_limit_ms);
    ASSERT_TRUE(drawn) << "the terminal shows: " << session.screen().row_text(0);
    const std::string maps = file_text("/proc/" + std::to_string(session.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libwayland", "libxkbcommon"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
    }
    session.send("x");
    const std::optional<ProgramEnd> ended = session.wait_end(end_limit_ms);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->exited && ended->status == 0);
}

}  // namespace
}  // namespace quelfar::testing

#else

TEST(WaylandEndToEnd, NeedsTheWaylandWindow) { GTEST_SKIP() << "built without Wayland's headers"; }

#endif
