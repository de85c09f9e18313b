// quelfar-icons NAME DIR
//
// Runs the lesson on the headless host up to its key wait, as quelfar-snapshot does, and writes
// the program's icons from the screen as it stands then: DIR/<size>x<size>/apps/NAME.png for
// every size of image::icon_sizes, the layout of the hicolor icon theme. The icons show the
// lesson's graph (image/icon_image.hpp).
//
// Exit status: 0 when every icon is written; 1 when the lesson ends before its key wait, its
// screen holds no graph or a file cannot be written; 2 for a usage error.
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "image/icon_image.hpp"
#include "image/lesson_screen.hpp"
#include "image/png_image.hpp"
#include "platform/machine.hpp"

namespace {

constexpr std::string_view usage = "usage: quelfar-icons NAME DIR";
constexpr int status_written = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace quelfar;

    if (argc != 3 || argv[1][0] == '\0' || argv[1][0] == '-' || argv[2][0] == '\0') {
        std::cerr << usage << "\n";
        return status_usage;
    }
    const image::LessonAtKeyWait run = image::run_lesson_to_key_wait();
    if (!run.waiting) {
        std::cerr << "quelfar-icons: the lesson ended before its key wait, with status " << run.status << "\n";
        return status_failed;
    }

    const platform::Framebuffer& screen = platform::machine().framebuffer;
    if (!image::find_filled_rectangle(screen)) {
        std::cerr << "quelfar-icons: the lesson's screen holds no graph\n";
        return status_failed;
    }
    const std::string name = argv[1];
    const std::filesystem::path dir = argv[2];
    for (const image::IconSize& icon : image::icon_sizes) {
        std::string size_folder = std::to_string(icon.size_px);
        size_folder += 'x';
        size_folder += std::to_string(icon.size_px);
        const std::filesystem::path folder = dir / size_folder / "apps";
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        if (made) {
            std::cerr << "quelfar-icons: cannot make " << folder << ": " << made.message() << "\n";
            return status_failed;
        }
        std::string error;
        if (!image::write_png(folder / (name + ".png"), image::icon_image(screen, icon), error)) {
            std::cerr << "quelfar-icons: " << error << "\n";
            return status_failed;
        }
    }
    return status_written;
}
