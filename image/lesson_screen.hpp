// The lesson's finished screen, for the tools and the tests that need it as a picture.
#pragma once

#include <string>

namespace quelfar::image {

// How the lesson's run up to its key wait went.
struct LessonAtKeyWait {
    bool waiting{false};      // the lesson reached its key wait; false: it ended before it
    int status{0};            // when it ended before its key wait: its exit status
    std::string stdout_text;  // what it wrote to standard output on the way
};

// Runs the lesson on the headless host (a display that can show mode 12, standard input the
// console, standard output not, and no key ever) up to its first look at the keyboard that finds
// no key: its key wait, when the screen is finished. The screen is then
// platform::machine().framebuffer, in platform::machine().palette.
LessonAtKeyWait run_lesson_to_key_wait();

}  // namespace quelfar::image
