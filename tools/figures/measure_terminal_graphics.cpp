// measure-terminal-graphics [DIR]
//
// Runs the lesson on the headless host up to its key wait and prints how many bytes its finished
// screen takes on a terminal each way: the cell frame (UTF-8, and the ASCII and DEC line drawing
// of a terminal that is not UTF-8), the sixel image and the kitty graphics image at scales 1 and
// 2, and the kitty image's RGB pixels before compression. With DIR, each encoding is also written
// there as a file (cells-utf8.txt, sixel-1.six, kitty-1.txt, ...), to be sent to a terminal
// with cat.
//
// Exit status: 0 when measured; 1 when the lesson ends before its key wait or a file cannot be
// written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "host/common/terminal_render.hpp"
#include "host/terminal/kitty_image.hpp"
#include "host/terminal/sixel_image.hpp"
#include "image/lesson_screen.hpp"
#include "platform/machine.hpp"
#include "tests/support/screen_rgb.hpp"

namespace {

constexpr std::uint32_t image_id = 1;

}  // namespace

int main(int argc, char** argv) {
    using namespace quelfar;

    const image::LessonAtKeyWait run = image::run_lesson_to_key_wait();
    if (!run.waiting) {
        std::cerr << "measure-terminal-graphics: the lesson ended before its key wait, status " << run.status << "\n";
        return 1;
    }
    const platform::Framebuffer& fb = platform::machine().framebuffer;

    struct Encoding {
        std::string name;
        std::string bytes;
    };
    std::vector<Encoding> encodings;
    {
        host::TerminalFrame shown;
        encodings.push_back({"cells-utf8.txt", host::render_frame(fb, host::TerminalSize{80, 30}, shown)});
    }
    {
        host::TerminalFrame shown;
        encodings.push_back(
            {"cells-dec.txt", host::render_frame(fb, host::TerminalSize{80, 30}, shown, host::TerminalCharset::ascii)});
    }
    for (const int scale : {1, 2}) {
        encodings.push_back({"sixel-" + std::to_string(scale) + ".six", host::sixel_screen(fb, scale)});
        encodings.push_back({"kitty-" + std::to_string(scale) + ".txt", host::kitty_screen(fb, scale, image_id)});
    }

    std::printf("%-16s %10s\n", "encoding", "bytes");
    for (const Encoding& e : encodings) std::printf("%-16s %10zu\n", e.name.c_str(), e.bytes.size());
    for (const int scale : {1, 2}) {
        std::printf("rgb-%d (raw)      %10zu\n", scale, quelfar::testing::screen_rgb(fb, scale).size());
    }

    if (argc == 2) {
        for (const Encoding& e : encodings) {
            std::ofstream out(std::string(argv[1]) + "/" + e.name, std::ios::binary);
            out << e.bytes;
            if (!out) {
                std::cerr << "measure-terminal-graphics: cannot write " << argv[1] << "/" << e.name << "\n";
                return 1;
            }
        }
    }
    return 0;
}
