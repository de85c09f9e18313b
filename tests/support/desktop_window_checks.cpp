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
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ignored)) {
        std::string line = file_text(entry.path() / "syscall");
        if (!line.empty() && line.back() == '\n') line.pop_back();
        calls.push_back(line);
    }
    return calls;
}

int thread_count(int pid) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        (void)entry;
        ++count;
    }
    return count;
}

::testing::AssertionResult shows_the_lesson(const std::function<std::optional<image::RgbImage>()>& capture,
                                            int expected_scale, const std::filesystem::path& folder, int limit_ms) {
    const platform::Framebuffer expected = lesson_screen();
    std::optional<image::RgbImage> shot;
    ReadBack seen;
    int scale = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        shot = capture();
        if (shot) {
            seen = read_back_centred(*shot, scale);
            if (seen.problem.empty() && scale == expected_scale && seen.screen.pixels() == expected.pixels()) {
                return ::testing::AssertionSuccess();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    if (!shot) return ::testing::AssertionFailure() << "no screenshot of the window";
    std::string error;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    image::write_png(folder / "window.png", *shot, error);
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << "the window shows " << shot->width_px << " x " << shot->height_px << " device pixels, read at scale "
           << scale << " (expected " << expected_scale << "); see " << (folder / "window.png").string() << ": ";
    if (!seen.problem.empty()) return result << seen.problem;
    return result << screens_match(seen.screen, expected, folder.filename().string()).message();
}

::testing::AssertionResult asleep_without_limit(int pid, int limit_ms) {
    std::vector<std::string> calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        if (asleep_without_deadline(pid)) return ::testing::AssertionSuccess();
        calls = thread_calls(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ::testing::AssertionResult result = ::testing::AssertionFailure() << "its threads' system calls:";
    for (const std::string& call : calls) result << "\n  " << call;
    return result;
}

}  // namespace quelfar::testing
