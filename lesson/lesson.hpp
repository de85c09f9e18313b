// The lesson "Double Integral": one screen, drawn once, shown until a key is pressed.
#pragma once

namespace quelfar::platform {
class Host;
}

namespace quelfar::lesson {

// The lesson from start to end: the screen mode, the region graph, the worked solution and the
// key wait, then the orderly end. It never returns; a failing service ends it with the report.
[[noreturn]] void run_lesson();

// The program's entry on `host`: prepares the platform, records the display it finds and runs
// the lesson once.
[[noreturn]] void start_program(platform::Host& host);

}  // namespace quelfar::lesson
