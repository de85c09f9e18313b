// quelfar-snapshot [--indices FILE] [--rows FILE] [FILE.png]
//
// Runs the lesson on the headless host up to its key wait — the first look at the keyboard that
// finds no key — and writes the screen as it stands then, in any of three forms (at least one):
//   FILE.png         a 640 x 480 RGB PNG picture in the palette in force;
//   --indices FILE   the framebuffer itself: 640 x 480 bytes, one colour index 0-15 per pixel,
//                    row-major, top row first;
//   --rows FILE      the screen's 30 rows of 80 cells as the terminal renderer classifies them
//                    (text as its characters, graphics as block and box-drawing characters), in
//                    UTF-8, each row ending in a line feed.
// Nothing is shown and no key is needed.
//
// Exit status: 0 when every file is written; 1 when the lesson ends before its key wait (the
// report it wrote goes to standard error) or a file cannot be written; 2 for a usage error.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/terminal_render.hpp"
#include "host/common/utf8.hpp"
#include "image/lesson_screen.hpp"
#include "image/png_image.hpp"
#include "platform/machine.hpp"

namespace {

constexpr std::string_view usage = "usage: quelfar-snapshot [--indices FILE] [--rows FILE] [FILE.png]";
constexpr int status_written = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// The files asked for; each is empty when not asked for.
struct Outputs {
    std::string png;
    std::string indices;
    std::string rows;
};

// The outputs named by the command line, or nothing for a usage error.
std::optional<Outputs> parse(int argc, char** argv) {
    Outputs outputs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string* target = nullptr;
        if (arg == "--indices") {
            target = &outputs.indices;
        } else if (arg == "--rows") {
            target = &outputs.rows;
        }
        if (target != nullptr) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || !target->empty()) return std::nullopt;
            *target = argv[++i];
            continue;
        }
        if (arg.empty() || arg.front() == '-' || !outputs.png.empty()) return std::nullopt;
        outputs.png = arg;
    }
    if (outputs.png.empty() && outputs.indices.empty() && outputs.rows.empty()) return std::nullopt;
    return outputs;
}

// Writes `bytes` to `file`; false and a message on standard error when it cannot.
bool write_file(const std::string& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "quelfar-snapshot: cannot write " << file << "\n";
        return false;
    }
    return true;
}

std::string screen_rows(const quelfar::platform::Framebuffer& framebuffer) {
    using namespace quelfar::host;
    std::string rows;
    for (int row = 0; row < cell_rows; ++row) {
        for (int column = 0; column < cell_columns; ++column) {
            append_utf8(rows, classify_cell(framebuffer, row, column).character);
        }
        rows.push_back('\n');
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quelfar;

    if (argc == 2 && (std::string_view{argv[1]} == "--help" || std::string_view{argv[1]} == "-h")) {
        std::cout << usage << "\n";
        return status_written;
    }
    const std::optional<Outputs> outputs = parse(argc, argv);
    if (!outputs) {
        std::cerr << usage << "\n";
        return status_usage;
    }
    const image::LessonAtKeyWait run = image::run_lesson_to_key_wait();
    if (!run.waiting) {
        std::cerr << "quelfar-snapshot: the lesson ended before its key wait, with status " << run.status;
        if (!run.stdout_text.empty()) std::cerr << "; it wrote:\n" << run.stdout_text;
        std::cerr << "\n";
        return status_failed;
    }

    const platform::Machine& m = platform::machine();
    if (!outputs->png.empty()) {
        std::string error;
        if (!image::write_png(outputs->png, image::screen_image(m.framebuffer, m.palette), error)) {
            std::cerr << "quelfar-snapshot: " << error << "\n";
            return status_failed;
        }
    }
    if (!outputs->indices.empty()) {
        const auto& pixels = m.framebuffer.pixels();
        const std::string_view bytes{reinterpret_cast<const char*>(pixels.data()), pixels.size()};
        if (!write_file(outputs->indices, bytes)) return status_failed;
    }
    if (!outputs->rows.empty() && !write_file(outputs->rows, screen_rows(m.framebuffer))) return status_failed;
    return status_written;
}
