// End-to-end tests of the window on GNOME Shell: the built program on a headless gnome-shell,
// which draws no title bars of its own, so the window draws its own; read back through the
// shell's screenshots, keys and the pointer from a mutter remote desktop session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/desktop_window_checks.hpp"
#include "tests/support/gnome_session.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

constexpr int window_limit_ms = 20000;  // for the window to appear, show a picture or move
constexpr int end_limit_ms = 5000;      // for the program to end once told to
constexpr int title_bar_logical_px = 32;

// Evdev key codes.
constexpr int key_x = 45;
constexpr int key_enter = 28;
constexpr int key_left_ctrl = 29;
constexpr int key_left_alt = 56;
constexpr int key_pause = 119;

class GnomeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_gnome_packages();
        if (!missing.empty()) GTEST_SKIP() << "needs GNOME Shell for tests: apt-get install" << missing;
        folder_ =
            screen_diff_folder("gnome-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
    }

    ::testing::AssertionResult start(int width_px, int height_px, int scale = 1) {
        run_ = Launched{};
        gnome_.reset();
        scale_ = scale;
        gnome_ = std::make_unique<GnomeSession>(width_px, height_px, scale);
        if (!gnome_->started()) {
            return ::testing::AssertionFailure() << "GNOME Shell did not start: " << gnome_->problem();
        }
        Streams streams;
        streams.stdin_from = Streams::Input::null;
        streams.stdout_to = Streams::Output::file;
        streams.stdout_path = (folder_ / "stdout.txt").string();
        streams.stderr_path = (folder_ / "stderr.txt").string();
        run_ = launch_program({program_path()}, "", streams, gnome_->environment());
        if (!run_.started()) return ::testing::AssertionFailure() << "could not start the program";
        const std::optional<GnomeWindow> found = gnome_->window_of(run_.pid(), window_limit_ms);
        if (!found) {
            return ::testing::AssertionFailure()
                   << "no focused window of the program in GNOME Shell; it has " << gnome_->last_seen();
        }
        window_ = *found;
        return ::testing::AssertionSuccess();
    }

    // The title bar's height in device pixels.
    int bar_px() const { return title_bar_logical_px * scale_; }

    // The window's picture: below its title bar, or all of it in full screen.
    ::testing::AssertionResult shows(int expected_scale) {
        return shows_the_lesson(
                   [&]() -> std::optional<image::RgbImage> {
                       if (const std::optional<GnomeWindow> now = gnome_->window_of(run_.pid(), 1000)) window_ = *now;
                       const int bar = window_.fullscreen ? 0 : bar_px();
                       std::optional<image::RgbImage> shot =
                           gnome_->capture(window_.x, window_.y + bar, window_.width, window_.height - bar);
                       if (!shot) capture_error_ = gnome_->last_error();
                       return shot;
                   },
                   expected_scale, folder_, window_limit_ms)
               << " (the window's frame: " << window_.x << ", " << window_.y << ", " << window_.width << " x "
               << window_.height << ") " << capture_error_;
    }

    ::testing::AssertionResult ends_with_status_zero() {
        const Ending ending = run_.wait(end_limit_ms);
        if (!ending.ended) return ::testing::AssertionFailure() << "still running after " << end_limit_ms << " ms";
        if (!ending.exited) return ::testing::AssertionFailure() << "ended by signal " << ending.signal;
        if (ending.exit_status != 0) return ::testing::AssertionFailure() << "exit status " << ending.exit_status;
        return ::testing::AssertionSuccess();
    }

    // Waits until the window is where `done` says it should be.
    ::testing::AssertionResult window_becomes(const std::function<bool(const GnomeWindow&)>& done,
                                              const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            const std::optional<GnomeWindow> now = gnome_->window_of(run_.pid(), 1000);
            if (now) window_ = *now;
            if (now && done(*now)) return ::testing::AssertionSuccess();
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "the window never became " << what << "; it is at " << window_.x << ", "
                                             << window_.y << ", " << window_.width << " x " << window_.height;
    }

    // A press of the left button at (x, y), moved by (dx, dy) in steps, and its release.
    bool drag(int x, int y, int dx, int dy) {
        if (!gnome_->move(x, y) || !gnome_->button(true)) return false;
        constexpr int steps = 8;
        for (int step = 1; step <= steps; ++step) {
            if (!gnome_->move(x + dx * step / steps, y + dy * step / steps)) return false;
        }
        return gnome_->button(false);
    }

    std::filesystem::path folder_;
    std::unique_ptr<GnomeSession> gnome_;
    Launched run_;
    GnomeWindow window_;
    std::string capture_error_;
    int scale_{1};
};

// The window is its own title bar (32 logical pixels, not black, titled) above the lesson at the
// largest whole scale that leaves room for the bar and the shell's panel, in device pixels; at
// monitor scale 2 the monitor is 1600 x 1200 logical pixels as the first. A key then ends it.
TEST_F(GnomeEndToEnd, TheWindowShowsItsTitleBarAndTheLessonPixelForPixel) {
    struct Case {
        int width_px;
        int height_px;
        int monitor_scale;
        int expected_scale;
    };
    for (const Case c : {Case{1600, 1200, 1, 2}, Case{3200, 2400, 2, 4}, Case{1024, 768, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.width_px) + " x " + std::to_string(c.height_px) + " at monitor scale " +
                     std::to_string(c.monitor_scale));
        ASSERT_TRUE(start(c.width_px, c.height_px, c.monitor_scale));
        EXPECT_EQ(window_.app_id, "io.github.quelfar.quelfar") << "docks find the desktop entry by the app id";
        EXPECT_EQ(window_.title, "QUELFAR");
        EXPECT_EQ(window_.width, 640 * c.expected_scale);
        EXPECT_EQ(window_.height, 480 * c.expected_scale + bar_px()) << "a title bar of 32 logical pixels";
        EXPECT_TRUE(shows(c.expected_scale));
        const std::optional<image::RgbImage> bar = gnome_->capture(window_.x, window_.y, window_.width, bar_px());
        ASSERT_TRUE(bar.has_value()) << gnome_->last_error();
        long lit = 0;
        for (const image::Rgb pixel : bar->pixels) lit += pixel != image::Rgb{0, 0, 0} ? 1 : 0;
        EXPECT_GT(lit, static_cast<long>(bar->pixels.size()) / 2) << "the title bar is black or missing";
        ASSERT_TRUE(gnome_->type({key_x}));
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
    }
}

// Ctrl+Break and Alt-Enter give the program no key; Alt-Enter takes the window to full screen,
// where the lesson fills the monitor at its whole scale with no title bar, and back. A key after
// them ends the wait.
TEST_F(GnomeEndToEnd, CtrlBreakAndAltEnterDoNotEndTheWaitAndAKeyAfterThemDoes) {
    ASSERT_TRUE(start(1600, 1200));
    ASSERT_TRUE(shows(2));
    ASSERT_TRUE(gnome_->type({key_left_ctrl, key_pause}));
    for (const bool fullscreen : {true, false}) {
        SCOPED_TRACE(fullscreen ? "to full screen" : "back from full screen");
        ASSERT_TRUE(gnome_->type({key_left_alt, key_enter}));
        EXPECT_TRUE(window_becomes([&](const GnomeWindow& w) { return w.fullscreen == fullscreen; },
                                   fullscreen ? "full screen" : "a window again"))
            << "Ctrl+Break or Alt-Enter ended the wait";
        EXPECT_TRUE(shows(2));
        if (fullscreen) {
            EXPECT_EQ(window_.width, 1600);
            EXPECT_EQ(window_.height, 1200);
        } else {
            EXPECT_EQ(window_.height, 960 + bar_px()) << "the title bar is back";
        }
    }
    EXPECT_FALSE(run_.wait(0).ended) << "Ctrl+Break or Alt-Enter ended the wait";
    ASSERT_TRUE(gnome_->type({key_x}));
    EXPECT_TRUE(ends_with_status_zero());
}

// A press on the title bar and a drag move the window by the drag; the lesson goes with it and
// still waits for a key.
TEST_F(GnomeEndToEnd, ADragOnTheTitleBarMovesTheWindow) {
    ASSERT_TRUE(start(1600, 1200));
    ASSERT_TRUE(shows(2));
    const GnomeWindow before = window_;
    ASSERT_TRUE(drag(before.x + before.width / 3, before.y + bar_px() / 2, -120, 90)) << gnome_->last_error();
    EXPECT_TRUE(window_becomes([&](const GnomeWindow& w) { return w.x == before.x - 120 && w.y == before.y + 90; },
                               "moved by the drag"));
    EXPECT_TRUE(shows(2));
    ASSERT_TRUE(gnome_->type({key_x}));
    EXPECT_TRUE(ends_with_status_zero());
}

// The seat's keyboard taken away and given back, again and again, while it waits (each time a
// keyboard of its own, with its own keymap) neither ends the wait nor loses the keyboard: a key
// from the keyboard given last ends it. A key sent before the program has asked for that
// keyboard reaches no one, so the key is typed until the program ends.
TEST_F(GnomeEndToEnd, KeyboardsComingAndGoingLeaveTheWaitToAKey) {
    ASSERT_TRUE(start(1600, 1200));
    ASSERT_TRUE(shows(2));
    ASSERT_TRUE(gnome_->come_and_go(20)) << gnome_->last_error();
    ASSERT_TRUE(shows(2));
    EXPECT_FALSE(run_.wait(0).ended) << "keyboards coming and going ended it";
    Ending ending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(end_limit_ms);
    while (!ending.ended && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(gnome_->type({key_x}));
        ending = run_.wait(200);
    }
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

// While it waits, its one thread sleeps with no time limit and screenshots wake it hardly at
// all. A click on the close button at the title bar's right end (a square of the bar's height)
// ends it with status 0 and nothing on stderr.
TEST_F(GnomeEndToEnd, ItSleepsWhileWaitingAndItsCloseButtonEndsItWithStatusZero) {
    ASSERT_TRUE(start(1600, 1200));
    ASSERT_TRUE(shows(2));
    EXPECT_TRUE(asleep_without_limit(run_.pid(), window_limit_ms));
    EXPECT_EQ(thread_count(run_.pid()), 1);
    const std::optional<long> before = voluntary_context_switches(run_.pid());
    for (int look = 0; look < 5; ++look) ASSERT_TRUE(shows(2));
    EXPECT_TRUE(asleep_without_limit(run_.pid(), window_limit_ms));
    const std::optional<long> after = voluntary_context_switches(run_.pid());
    ASSERT_TRUE(before && after);
    EXPECT_LE(*after - *before, 4) << "woken " << (*after - *before) << " times while the shell was looked at";
    ASSERT_TRUE(gnome_->move(window_.x + window_.width - bar_px() / 2, window_.y + bar_px() / 2));
    ASSERT_TRUE(gnome_->button(true));
    ASSERT_TRUE(gnome_->button(false));
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

TEST_F(GnomeEndToEnd, TheCompositorGoingAwayIsTheOrderlyEndAndWritesNothing) {
    ASSERT_TRUE(start(1600, 1200));
    ASSERT_TRUE(shows(2));
    gnome_->kill_compositor();
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

}  // namespace
}  // namespace quelfar::testing
