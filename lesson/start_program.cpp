/*
 * Hands the host to the platform before run_lesson, which receives none.
 */
#include "lesson/lesson.hpp"
#include "platform/program.hpp"

namespace quelfar::lesson {

void start_program(platform::Host& host) {
    platform::prepare_platform(host);
    run_lesson();
}

}  // namespace quelfar::lesson
