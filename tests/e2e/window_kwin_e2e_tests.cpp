// End-to-end tests of the window on KWin: the built program on a headless kwin_wayland, its
// window read back through ScreenShot2 in device pixels, keys sent through KWin's fake input,
// the window found and closed by KWin scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/desktop_window_checks.hpp"
#include "tests/support/kwin_session.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

constexpr int window_limit_ms = 20000;  // for the window to appear or show a picture
constexpr int end_limit_ms = 5000;      // for the program to end once told to

// Evdev key codes.
constexpr int key_x = 45;
constexpr int key_enter = 28;
constexpr int key_left_ctrl = 29;
constexpr int key_left_alt = 56;
constexpr int key_pause = 119;

class KWinEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_kwin_packages();
        if (!missing.empty()) GTEST_SKIP() << "needs KWin for tests: apt-get install" << missing;
        folder_ =
            screen_diff_folder("kwin-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
    }

    // Starts KWin with one output, then the program on it as a desktop menu starts it, and waits
    // for its window to be active.
    // The output is `width` x `height` logical pixels.
    ::testing::AssertionResult start(int width, int height, double scale = 1) {
        run_ = Launched{};
        kwin_.reset();
        kwin_ = std::make_unique<KWinSession>(width, height, scale);
        if (!kwin_->started()) return ::testing::AssertionFailure() << "KWin did not start: " << kwin_->problem();
        Streams streams;
        streams.stdin_from = Streams::Input::null;
        streams.stdout_to = Streams::Output::file;
        streams.stdout_path = (folder_ / "stdout.txt").string();
        streams.stderr_path = (folder_ / "stderr.txt").string();
        run_ = launch_program({program_path()}, "", streams, kwin_->environment());
        if (!run_.started()) return ::testing::AssertionFailure() << "could not start the program";
        const std::optional<KWinWindow> found = kwin_->window_of(run_.pid(), window_limit_ms);
        if (!found) return ::testing::AssertionFailure() << "no active window of the program in KWin";
        window_ = *found;
        return ::testing::AssertionSuccess();
    }

    // At a fractional output scale KWin puts the window's contents below a title bar of an odd
    // logical height, half a device pixel off the grid, and rounds: the picture may be a pixel off
    // centre in the shot, with the bar's last row in it.
    ::testing::AssertionResult shows(int expected_scale, bool fractional = false) {
        return shows_the_lesson(
            [&]() -> std::optional<image::RgbImage> {
                if (const std::optional<KWinWindow> now = kwin_->window_of(run_.pid(), 1000)) window_ = *now;
                std::optional<image::RgbImage> shot = kwin_->capture(window_);
                if (!shot) capture_error_ = kwin_->last_error();
                return shot;
            },
            expected_scale, folder_, window_limit_ms, fractional ? 1 : 0);
    }

    ::testing::AssertionResult ends_with_status_zero() {
        const Ending ending = run_.wait(end_limit_ms);
        if (!ending.ended) return ::testing::AssertionFailure() << "still running after " << end_limit_ms << " ms";
        if (!ending.exited) return ::testing::AssertionFailure() << "ended by signal " << ending.signal;
        if (ending.exit_status != 0) return ::testing::AssertionFailure() << "exit status " << ending.exit_status;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult fullscreen_becomes(bool fullscreen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_limit_ms);
        do {
            const std::optional<KWinWindow> now = kwin_->window_of(run_.pid(), 1000);
            if (now && now->fullscreen == fullscreen) return ::testing::AssertionSuccess();
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "the window is " << (fullscreen ? "not" : "still") << " in full screen";
    }

    std::filesystem::path folder_;
    std::unique_ptr<KWinSession> kwin_;
    Launched run_;
    KWinWindow window_;
    std::string capture_error_;
};

// KWin gives the window the size it asks for and draws its frame around it: the lesson shows at
// the largest whole scale that leaves room for that frame and a panel, counted in device pixels,
// at an output scale of 2 and at the fractional 1.5 too (outputs of 3840 x 2160 and 2880 x 1620
// device pixels, each 1920 x 1080 logical pixels as the first). A key then ends it.
TEST_F(KWinEndToEnd, TheWindowShowsTheLessonPixelForPixelAtTheLargestWholeScale) {
    struct Case {
        int width;  // logical pixels
        int height;
        double output_scale;
        int expected_scale;
    };
    for (const Case c :
         {Case{1920, 1080, 1, 2}, Case{1920, 1080, 2, 4}, Case{1920, 1080, 1.5, 3}, Case{1024, 768, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " logical pixels at output scale " +
                     std::to_string(c.output_scale));
        ASSERT_TRUE(start(c.width, c.height, c.output_scale));
        EXPECT_EQ(window_.app_id, "io.github.quelfar.quelfar") << "docks find the desktop entry by the app id";
        EXPECT_EQ(window_.title, "QUELFAR");
        EXPECT_TRUE(window_.decorated) << "KWin offers its own title bar through xdg-decoration";
        EXPECT_TRUE(shows(c.expected_scale, c.output_scale != static_cast<int>(c.output_scale)));
        ASSERT_TRUE(kwin_->type({key_x}));
        EXPECT_TRUE(ends_with_status_zero());
        EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
    }
}

// Ctrl+Break and Alt-Enter give the program no key; Alt-Enter takes the window to full screen,
// where it shows the lesson at the whole scale of the output, and back. A key after them ends
// the wait.
TEST_F(KWinEndToEnd, CtrlBreakAndAltEnterDoNotEndTheWaitAndAKeyAfterThemDoes) {
    ASSERT_TRUE(start(1920, 1080));
    ASSERT_TRUE(shows(2));
    ASSERT_TRUE(kwin_->type({key_left_ctrl, key_pause}));
    for (const bool fullscreen : {true, false}) {
        SCOPED_TRACE(fullscreen ? "to full screen" : "back from full screen");
        ASSERT_TRUE(kwin_->type({key_left_alt, key_enter}));
        EXPECT_TRUE(fullscreen_becomes(fullscreen)) << "Ctrl+Break or Alt-Enter ended the wait";
        EXPECT_TRUE(shows(2)) << capture_error_;
        if (fullscreen) {
            EXPECT_EQ(window_.width, 1920);
            EXPECT_EQ(window_.height, 1080);
        }
    }
    EXPECT_FALSE(run_.wait(0).ended) << "Ctrl+Break or Alt-Enter ended the wait";
    ASSERT_TRUE(kwin_->type({key_x}));
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
}

// While it waits, its one thread sleeps with no time limit, and screenshots taken meanwhile wake
// it hardly at all. Closing the window then ends it with status 0 and nothing on stderr.
TEST_F(KWinEndToEnd, ItSleepsWhileWaitingAndClosingItEndsItWithStatusZero) {
    ASSERT_TRUE(start(1920, 1080));
    ASSERT_TRUE(shows(2));
    EXPECT_TRUE(asleep_without_limit(run_.pid(), window_limit_ms));
    EXPECT_EQ(thread_count(run_.pid()), 1);
    const std::optional<long> before = voluntary_context_switches(run_.pid());
    for (int look = 0; look < 5; ++look) ASSERT_TRUE(shows(2));
    EXPECT_TRUE(asleep_without_limit(run_.pid(), window_limit_ms));
    const std::optional<long> after = voluntary_context_switches(run_.pid());
    ASSERT_TRUE(before && after);
    EXPECT_LE(*after - *before, 4) << "woken " << (*after - *before) << " times while the compositor was looked at";
    ASSERT_TRUE(kwin_->close(window_)) << kwin_->last_error();
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

TEST_F(KWinEndToEnd, TheCompositorGoingAwayIsTheOrderlyEndAndWritesNothing) {
    ASSERT_TRUE(start(1920, 1080));
    ASSERT_TRUE(shows(2));
    kwin_->kill_compositor();
    EXPECT_TRUE(ends_with_status_zero());
    EXPECT_EQ(file_text(folder_ / "stdout.txt"), "");
    EXPECT_EQ(file_text(folder_ / "stderr.txt"), "");
}

}  // namespace
}  // namespace quelfar::testing
