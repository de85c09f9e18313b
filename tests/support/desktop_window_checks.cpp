/*
 * Judges from outside whether a program's window shows the lesson and whether its threads have
 * come to rest. The expected picture comes from running the lesson on the headless host in this
 * process; screenshots are read back into lesson pixels and compared with it. Both waiting checks
 * poll against a steady clock deadline that they look at only after a try, so a limit of 0 still
 * gives one try, and a slow capture can overrun the limit. The /proc readers supply the text for
 * failure messages.
 */
#include "tests/support/desktop_window_checks.hpp"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "host/headless/headless_host.hpp"
#include "lesson/lesson.hpp"
#include "platform/machine.hpp"
#include "tests/support/process_waits.hpp"
#include "tests/support/screen_compare.hpp"
#include "tests/support/window_read_back.hpp"

namespace quelfar::testing {

platform::Framebuffer lesson_screen() {
    host::HeadlessHost headless;
    headless.empty_looks_allowed = 0;
    // The stall is the expected way out: with no empty looks allowed, the host throws once the
    // lesson waits for a key, and the picture drawn so far stays in the machine's framebuffer.
    // Other exceptions pass through to the test.
    try {
        lesson::start_program(headless);
    } catch (const host::HeadlessStall&) {
    }
    return platform::machine().framebuffer;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> thread_calls(int pid) {
    std::vector<std::string> calls;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    // With the error code given, a pid that has no task folder yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ignored)) {
        std::string line = file_text(entry.path() / "syscall");
        // A thread can end between the listing and this read; its text is then empty, and back()
        // on an empty string would be undefined.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        calls.push_back(line);
    }
    return calls;
}

int thread_count(int pid) {
    int count = 0;
    std::error_code ignored;
    // A process that is gone counts as 0 threads, since the failed open gives an end iterator.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        (void)entry;
        ++count;
    }
    return count;
}

namespace {

// The shot read at its largest whole scale, centred, or up to `slack_px` off centre, with as
// many black rows and columns added round it (a picture that fills the window and lies a pixel
// off loses its last row or column at the edge) and what shows at its outermost `slack_px` rows
// and columns outside the picture so placed (a row of the title bar) taken for black: a reading
// that is `expected`, else the centred one. (A reading a pixel off can be whole
// blocks a lesson row off: only the expected screen tells them apart.)
ReadBack read_back_near_centre(const image::RgbImage& shot, int slack_px, const platform::Framebuffer& expected,
                               int& scale) {
    ReadBack centred = read_back_centred(shot, scale);
    // Without slack the centred reading stands, right or wrong; with slack, the costly search
    // below runs only when that reading isn't the expected screen.
    if (slack_px == 0 || (centred.problem.empty() && centred.screen.pixels() == expected.pixels())) return centred;
    image::RgbImage inner;
    inner.width_px = shot.width_px + 2 * slack_px;
    inner.height_px = shot.height_px + 2 * slack_px;
    inner.pixels.assign(static_cast<std::size_t>(inner.width_px) * static_cast<std::size_t>(inner.height_px),
                        image::Rgb{0, 0, 0});
    for (int y = 0; y < shot.height_px; ++y) {
        for (int x = 0; x < shot.width_px; ++x) {
            inner.pixels[static_cast<std::size_t>(y + slack_px) * static_cast<std::size_t>(inner.width_px) +
                         static_cast<std::size_t>(x + slack_px)] =
                shot.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width_px) +
                            static_cast<std::size_t>(x)];
        }
    }
    // Coordinates from here on are those of the padded image, hence the added slack_px. An odd
    // remainder rounds down: a 641 pixel wide shot of a 640 pixel picture with slack 1 gives left
    // = 1 + 0, and dx = 1 then covers the shot's columns 1 to 640.
    const int left = slack_px + (shot.width_px - platform::screen_width_px * scale) / 2;
    const int top = slack_px + (shot.height_px - platform::screen_height_px * scale) / 2;
    const int width = platform::screen_width_px * scale;
    const int height = platform::screen_height_px * scale;
    // Slack 1 tries 9 placements and the first match wins. The middle one isn't a repeat of the
    // centred reading, because here the edge is blackened first.
    for (int dy = -slack_px; dy <= slack_px; ++dy) {
        for (int dx = -slack_px; dx <= slack_px; ++dx) {
            // What lies at the shot's edge outside the picture so placed (the bar's last row) is
            // taken for black.
            image::RgbImage trial = inner;
            for (int y = 0; y < trial.height_px; ++y) {
                for (int x = 0; x < trial.width_px; ++x) {
                    // The band is twice the slack: the added black border plus as many of the
                    // shot's own outermost pixels. With slack 1 and a shot 640 wide, the padded
                    // width is 642 and the band is columns 0, 1, 640 and 641.
                    const bool edge = x < 2 * slack_px || y < 2 * slack_px || x >= trial.width_px - 2 * slack_px ||
                                      y >= trial.height_px - 2 * slack_px;
                    const bool inside =
                        x >= left + dx && x < left + dx + width && y >= top + dy && y < top + dy + height;
                    // Pixels inside the placed picture are kept even in the band, so a fault at
                    // the picture's own edge still fails the comparison.
                    if (edge && !inside) {
                        trial.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(trial.width_px) +
                                     static_cast<std::size_t>(x)] = image::Rgb{0, 0, 0};
                    }
                }
            }
            ReadBack moved = read_back(trial, scale, left + dx, top + dy);
            if (moved.problem.empty() && moved.screen.pixels() == expected.pixels()) return moved;
        }
    }
    // No placement matched, so the caller's message describes the centred reading, which is the
    // one that set scale.
    return centred;
}

}  // namespace

::testing::AssertionResult shows_the_lesson(const std::function<std::optional<image::RgbImage>()>& capture,
                                            int expected_scale, const std::filesystem::path& folder, int limit_ms,
                                            int slack_px) {
    const platform::Framebuffer expected = lesson_screen();
    std::optional<image::RgbImage> shot;
    ReadBack seen;
    int scale = 0;
    // The clock starts after the expected screen is drawn, so that work doesn't use up the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        shot = capture();
        if (shot) {
            seen = read_back_near_centre(*shot, slack_px, expected, scale);
            // The scale is checked on its own because the pixels compared are lesson pixels: a
            // window drawn at scale 2 where 3 is expected would read back as the same screen.
            if (seen.problem.empty() && scale == expected_scale && seen.screen.pixels() == expected.pixels()) {
                return ::testing::AssertionSuccess();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // Each try overwrites shot, so this tells of the last capture, even if earlier ones succeeded.
    if (!shot) return ::testing::AssertionFailure() << "no screenshot of the window";
    std::string error;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    image::write_png(folder / "window.png", *shot, error);
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << "the window shows " << shot->width_px << " x " << shot->height_px << " device pixels, read at scale "
           << scale << " (expected " << expected_scale << "); see " << (folder / "window.png").string() << ": ";
    // A reading with a problem has no screen worth comparing, so its reason is given instead of a
    // pixel difference.
    if (!seen.problem.empty()) return result << seen.problem;
    return result << screens_match(seen.screen, expected, folder.filename().string()).message();
}

::testing::AssertionResult asleep_without_limit(int pid, int limit_ms) {
    std::vector<std::string> calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        if (asleep_without_deadline(pid)) return ::testing::AssertionSuccess();
        // Sampled just after the failed check, so the message shows the calls near the last try; a
        // thread may have moved on in between.
        calls = thread_calls(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ::testing::AssertionResult result = ::testing::AssertionFailure() << "its threads' system calls:";
    for (const std::string& call : calls) result << "\n  " << call;
    return result;
}

}  // namespace quelfar::testing
