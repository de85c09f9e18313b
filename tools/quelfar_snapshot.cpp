// quelfar-snapshot FILE.png
//
// Runs the lesson on the headless host up to its key wait — the first look at the keyboard that
// finds no key — and writes the screen as it stands then as a 640 x 480 RGB PNG picture in the
// palette in force. Nothing is shown and no key is needed.
//
// Exit status: 0 when the picture is written; 1 when the lesson ends before its key wait (the
// report it wrote goes to standard error) or the file cannot be written; 2 for a usage error.
#include <iostream>
#include <string>
#include <string_view>

#include "host/headless.hpp"
#include "lesson/lesson.hpp"
#include "platform/machine.hpp"
#include "tools/image/png_image.hpp"

namespace {

constexpr std::string_view usage = "usage: quelfar-snapshot FILE.png";
constexpr int status_written = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace quelfar;

    if (argc == 2 && (std::string_view{argv[1]} == "--help" || std::string_view{argv[1]} == "-h")) {
        std::cout << usage << "\n";
        return status_written;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::cerr << usage << "\n";
        return status_usage;
    }
    // A display that can show mode 12, the console on both streams, and no key ever: the
    // lesson's first look at the keyboard is its key wait.
    host::HeadlessHost headless;
    headless.graphics = true;
    headless.stdin_console = true;
    headless.stdout_console = false;
    headless.empty_looks_allowed = 0;
    try {
        lesson::start_program(headless);
    } catch (const host::HeadlessStall&) {
        // The key wait has begun: the screen is finished.
    } catch (const host::ProgramEnded& ended) {
        std::cerr << "quelfar-snapshot: the lesson ended before its key wait, with status " << ended.status;
        if (!headless.stdout_text.empty()) std::cerr << "; it wrote:\n" << headless.stdout_text;
        std::cerr << "\n";
        return status_failed;
    }

    const std::string file = argv[1];
    const platform::Machine& m = platform::machine();
    std::string error;
    if (!image::write_png(file, image::screen_image(m.framebuffer, m.palette), error)) {
        std::cerr << "quelfar-snapshot: " << error << "\n";
        return status_failed;
    }
    return status_written;
}
