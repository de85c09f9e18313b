// Checks that the window tests on KWin and GNOME Shell make alike: the lesson's screen as the
// headless host draws it, a screenshot read back as that screen, and what the program's threads
// are doing while it waits.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/png_image.hpp"
#include "platform/screen.hpp"

namespace quelfar::testing {

// The lesson's screen at its key wait, drawn by the headless host.
platform::Framebuffer lesson_screen();

// The whole text of the file at `path` (empty when there is none).
std::string file_text(const std::filesystem::path& path);

// What every thread of process `pid` is blocked in, as /proc/<pid>/task/<tid>/syscall tells,
// for a failure's message.
std::vector<std::string> thread_calls(int pid);

// How many threads process `pid` has.
int thread_count(int pid);

// Takes screenshots with `capture` until one shows the lesson whole at `expected_scale` (device
// pixels per lesson pixel), centred in black, up to `limit_ms`; on failure the last one is
// written to `folder`/window.png and the message says what differs. With `slack_px`, the picture
// may lie up to that many device pixels off centre, and the shot's outermost `slack_px` rows and
// columns are not looked at: where a compositor puts a surface at half a device pixel (a frame
// of an odd logical height at scale 1.5) and rounds, the surface moves by a pixel and the edge
// of its frame shows in the shot.
::testing::AssertionResult shows_the_lesson(const std::function<std::optional<image::RgbImage>()>& capture,
                                            int expected_scale, const std::filesystem::path& folder, int limit_ms,
                                            int slack_px = 0);

// Waits up to `limit_ms` until every thread of `pid` sleeps in a call with no time limit.
::testing::AssertionResult asleep_without_limit(int pid, int limit_ms);

}  // namespace quelfar::testing
