#include "lesson/lesson.hpp"

#include "lesson/lesson_constants.hpp"
#include "platform/graph.hpp"
#include "platform/keyboard.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "platform/text.hpp"

namespace quelfar::lesson {

using namespace quelfar::platform;

void run_lesson() {
    // The screen: 640 x 480 pixels in 16 colours, cleared to black.
    set_screen_mode({screen_mode_640x480});

    end_program();
}

}  // namespace quelfar::lesson
