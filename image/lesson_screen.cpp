/*
 * Drives the lesson on a headless host and turns the exception that stops it into a result.
 */
#include "image/lesson_screen.hpp"

#include "host/headless/headless_host.hpp"
#include "lesson/lesson.hpp"

namespace quelfar::image {

LessonAtKeyWait run_lesson_to_key_wait() {
    host::HeadlessHost headless;
    headless.graphics = true;
    headless.stdin_console = true;
    headless.stdout_console = false;
    headless.empty_looks_allowed = 0;
    LessonAtKeyWait result;
    try {
        lesson::start_program(headless);
    } catch (const host::HeadlessStall&) {
        result.waiting = true;  // the key wait has begun: the screen is finished
    } catch (const host::ProgramEnded& ended) {
        result.status = ended.status;
    }
    // Copied after either catch, so that text written before an early end is kept too.
    result.stdout_text = headless.stdout_text;
    return result;
}

}  // namespace quelfar::image
