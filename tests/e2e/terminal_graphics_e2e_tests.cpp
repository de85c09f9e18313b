// The built program on real terminals, with what they answer at start: xterm as a VT340 shows
// the screen as a sixel image, pixel for pixel; libvterm, which shows no images, gets the cells
// as before; a terminal that answers nothing gets them too, without a long wait, and a reply
// that comes late is consumed; a locale that is not UTF-8 gets DEC line drawing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/common/terminal_render.hpp"
#include "host/terminal/terminal_query.hpp"
#include "image/lesson_screen.hpp"
#include "image/png_image.hpp"
#include "platform/machine.hpp"
#include "tests/support/base64.hpp"
#include "tests/support/png_bytes.hpp"
#include "tests/support/program_checks.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

using platform::Framebuffer;

// The lesson's screen as it stands at its key wait, from the headless host.
Framebuffer lesson_screen() {
    EXPECT_TRUE(image::run_lesson_to_key_wait().waiting);
    return platform::machine().framebuffer;
}

// A libvterm screen of 80 x 30 showing the lesson's screen as the renderer draws it in `charset`.
void expect_cells_of_lesson(const TerminalScreen& shown, host::TerminalCharset charset) {
    const Framebuffer fb = lesson_screen();
    host::TerminalFrame frame;
    TerminalScreen expected(80, 30);
    expected.feed(host::render_frame(fb, host::TerminalSize{80, 30}, frame, charset));
    for (int row = 0; row < 30; ++row) EXPECT_EQ(shown.row_text(row), expected.row_text(row)) << "row " << row;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool have_command(const std::string& name) { return std::system(("command -v " + name + " > /dev/null").c_str()) == 0; }

// --- xterm as a VT340

// Whether `picture` shows `fb` pixel for pixel with its top-left corner at (left, top): every
// pixel's colour the palette colour of its screen pixel, within 2 in each channel (the sixel
// colour levels are percentages).
bool shows_screen_at(const image::RgbImage& picture, const Framebuffer& fb, int left, int top) {
    if (picture.width_px < left + 640 || picture.height_px < top + 480) return false;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const auto [colour, distance] = image::nearest_colour(picture.at(left + x, top + y));
            if (colour != fb.pixel(x, y) || distance > 2) return false;
        }
    }
    return true;
}

// Where in `picture` the screen `fb` shows, near its top-left corner (inside the window's borders).
std::optional<std::pair<int, int>> find_screen(const image::RgbImage& picture, const Framebuffer& fb) {
    for (int top = 0; top <= 8; ++top) {
        for (int left = 0; left <= 8; ++left) {
            if (shows_screen_at(picture, fb, left, top)) return std::make_pair(left, top);
        }
    }
    return std::nullopt;
}

TEST(TerminalGraphicsEndToEnd, XtermAsAVt340ShowsTheScreenPixelForPixelAndAKeyEndsIt) {
    if (const std::string missing = missing_x_packages(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
    if (!have_command("xterm")) GTEST_SKIP() << "needs xterm";
    // Given xterm emulating a VT340 with room for 640 x 480 pixels and a row to spare (110 x 40
    // cells of 6 x 13), running the program from a shell that notes the terminal's modes
    XvfbServer server{1024, 768};
    ASSERT_TRUE(server.started());
    const std::filesystem::path dir =
        std::filesystem::path(QUELFAR_BINARY_DIR) / ("quelfar-xterm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "run.sh";
    std::ofstream(script) << "stty -g > '" << (dir / "modes-before").string() << "'\n"
                          << "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 '" << quelfar_binary() << "'\n"
                          << "echo $? > '" << (dir / "status.part").string() << "'\n"
                          << "stty -g > '" << (dir / "modes-after").string() << "'\n"
                          << "mv '" << (dir / "status.part").string() << "' '" << (dir / "status").string() << "'\n"
                          << "exec sleep 60\n";
    Launched xterm = launch_program({"/usr/bin/xterm", "-ti", "vt340", "-geometry", "110x40", "-T", "quelfar-xterm",
                                     "-e", "/bin/sh", script.string()},
                                    server.display(), Streams{});
    ASSERT_TRUE(xterm.started());
    const std::optional<unsigned long> window = find_window(server.display(), "quelfar-xterm", xterm.pid(), 10000);
    ASSERT_TRUE(window) << "no xterm window";

    // When the program has drawn its screen
    const Framebuffer fb = lesson_screen();
    XClient x{server.display()};
    ASSERT_TRUE(x.connected());
    std::optional<std::pair<int, int>> at;
    std::optional<image::RgbImage> picture;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); !at && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        picture = x.capture(*window);
        if (picture) at = find_screen(*picture, fb);
    }
    // Then the window holds the lesson's screen pixel for pixel
    if (!at && picture) {
        std::string error;
        (void)image::write_png(std::string(QUELFAR_BINARY_DIR) + "/xterm-sixel-actual.png", *picture, error);
    }
    ASSERT_TRUE(at) << "the screen is not in the window (see build/xterm-sixel-actual.png)";

    // And a key ends the program with status 0, the terminal's modes as they were and the
    // image gone with the alternate screen
    ASSERT_TRUE(send_keys(server.display(), *window, {"a"}));
    for (const auto deadline = Clock::now() + std::chrono::seconds(5);
         !std::filesystem::exists(dir / "status") && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "status")) << "the program did not end";
    EXPECT_EQ(read_file(dir / "status"), "0\n");
    EXPECT_EQ(read_file(dir / "modes-after"), read_file(dir / "modes-before"));
    // (the normal screen is blank in one colour but for the cursor, a cell of 6 x 13; xterm
    // shows it once it has drawn again)
    const auto not_blank = [&](const image::RgbImage& shown) {
        const image::Rgb blank = shown.at(at->first + 320, at->second + 240);
        int other = 0;
        for (int y = 0; y < 480; ++y) {
            for (int px = 0; px < 640; ++px) other += shown.at(at->first + px, at->second + y) == blank ? 0 : 1;
        }
        return other;
    };
    std::optional<image::RgbImage> after;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        after = x.capture(*window);
        if (after && not_blank(*after) <= 6 * 13) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(after);
    EXPECT_LE(not_blank(*after), 6 * 13) << "pixels of the normal screen that are not blank";
    std::filesystem::remove_all(dir);
}

// The program in xterm as a VT340 with `xterm_options` (-geometry, -bg), under a new X server,
// from a shell that writes the status to `dir`/status when the program ends.
class XtermAsVt340 {
public:
    explicit XtermAsVt340(const std::vector<std::string>& xterm_options) {
        if (!server_.started()) return;
        std::filesystem::create_directories(dir_);
        const std::filesystem::path script = dir_ / "run.sh";
        std::ofstream(script) << "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 '" << quelfar_binary() << "'\n"
                              << "echo $? > '" << (dir_ / "status.part").string() << "'\n"
                              << "mv '" << (dir_ / "status.part").string() << "' '" << (dir_ / "status").string()
                              << "'\nexec sleep 60\n";
        std::vector<std::string> argv{"/usr/bin/xterm", "-ti", "vt340", "-T", "quelfar-xterm"};
        argv.insert(argv.end(), xterm_options.begin(), xterm_options.end());
        argv.insert(argv.end(), {"-e", "/bin/sh", script.string()});
        xterm_ = launch_program(argv, server_.display(), Streams{});
        if (xterm_.started()) window_ = find_window(server_.display(), "quelfar-xterm", xterm_.pid(), 10000);
    }
    ~XtermAsVt340() { std::filesystem::remove_all(dir_); }
    XtermAsVt340(const XtermAsVt340&) = delete;
    XtermAsVt340& operator=(const XtermAsVt340&) = delete;

    bool started() const { return window_.has_value(); }
    const std::string& display() const { return server_.display(); }
    // Whether the program runs in the terminal and sleeps in its wait for a key, once it does
    // within `limit_ms`.
    bool program_waits_for_a_key(int limit_ms) const {
        for (const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms); Clock::now() < deadline;) {
            const pid_t program = descendant_named(xterm_.pid(), "quelfar");
            if (program > 0 && asleep_without_deadline(program)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    unsigned long window() const { return *window_; }
    // The window's picture once `shows(picture)` holds, within `limit_ms`; else the last one.
    std::optional<image::RgbImage> capture_when(const std::function<bool(const image::RgbImage&)>& shows,
                                                int limit_ms) {
        XClient x{server_.display()};
        std::optional<image::RgbImage> picture;
        for (const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms); Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            picture = x.capture(*window_);
            if (picture && shows(*picture)) break;
        }
        return picture;
    }
    // The program's exit status once it has ended, within 5 s; empty if it did not.
    std::string status() const {
        for (const auto deadline = Clock::now() + std::chrono::seconds(5);
             !std::filesystem::exists(dir_ / "status") && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::filesystem::exists(dir_ / "status") ? read_file(dir_ / "status") : std::string{};
    }

private:
    XvfbServer server_{1280, 1024};
    std::filesystem::path dir_ =
        std::filesystem::path(QUELFAR_BINARY_DIR) / ("quelfar-xterm-vt340-" + std::to_string(::getpid()));
    Launched xterm_;
    std::optional<unsigned long> window_;
};

void save_picture(const image::RgbImage& picture, const std::string& name) {
    std::string error;
    (void)image::write_png(std::string(QUELFAR_BINARY_DIR) + "/" + name, picture, error);
}

TEST(TerminalGraphicsEndToEnd, XtermStartedTooSmallForTheImageShowsItOnceMadeLargeEnough) {
    if (const std::string missing = missing_x_packages(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
    if (!have_command("xterm")) GTEST_SKIP() << "needs xterm";
    // Given xterm as a VT340 at its default 80 x 24, too small for 640 x 480 pixels: cells
    XtermAsVt340 xterm({"-geometry", "80x24"});
    ASSERT_TRUE(xterm.started()) << "no xterm window";
    const Framebuffer fb = lesson_screen();
    std::optional<image::RgbImage> picture =
        xterm.capture_when([](const image::RgbImage& p) { return p.width_px > 0; }, 10000);
    ASSERT_TRUE(picture);
    // (the program past its start, in the cells, waiting for a key)
    ASSERT_TRUE(xterm.program_waits_for_a_key(10000));
    // When the window is made 1000 x 700 pixels
    ASSERT_TRUE(resize_window(xterm.display(), xterm.window(), 1000, 700));
    // Then it shows the lesson's exact screen
    picture = xterm.capture_when([&](const image::RgbImage& p) { return find_screen(p, fb).has_value(); }, 10000);
    ASSERT_TRUE(picture);
    if (!find_screen(*picture, fb)) save_picture(*picture, "xterm-grown-actual.png");
    EXPECT_TRUE(find_screen(*picture, fb)) << "no image after the resize (see build/xterm-grown-actual.png)";
    ASSERT_TRUE(send_keys(xterm.display(), xterm.window(), {"a"}));
    EXPECT_EQ(xterm.status(), "0\n");
}

TEST(TerminalGraphicsEndToEnd, OnAWhiteXtermTheImageHasBlackAroundItAndBelowIt) {
    if (const std::string missing = missing_x_packages(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
    if (!have_command("xterm")) GTEST_SKIP() << "needs xterm";
    // Given xterm as a VT340 whose own background is white, with room for the image
    XtermAsVt340 xterm({"-geometry", "110x40", "-bg", "white", "-fg", "black"});
    ASSERT_TRUE(xterm.started()) << "no xterm window";
    const Framebuffer fb = lesson_screen();
    // When the program shows its screen
    const std::optional<image::RgbImage> picture =
        xterm.capture_when([&](const image::RgbImage& p) { return find_screen(p, fb).has_value(); }, 10000);
    ASSERT_TRUE(picture);
    const std::optional<std::pair<int, int>> at = find_screen(*picture, fb);
    ASSERT_TRUE(at) << "no image";
    // Then the rows under the image, the cell row that it only partly covers included, and the
    // columns beside it are black to the window's inner border
    int white = 0;
    for (int y = at->second + 480; y < at->second + 480 + 26; ++y) {
        for (int x = at->first; x < at->first + 640; ++x) white += picture->at(x, y) == image::Rgb{0, 0, 0} ? 0 : 1;
    }
    for (int y = at->second; y < at->second + 480; ++y) {
        for (int x = at->first + 640; x < at->first + 640 + 20; ++x)
            white += picture->at(x, y) == image::Rgb{0, 0, 0} ? 0 : 1;
    }
    if (white != 0) save_picture(*picture, "xterm-white-actual.png");
    EXPECT_EQ(white, 0) << "pixels round the image that are not black (see build/xterm-white-actual.png)";
    ASSERT_TRUE(send_keys(xterm.display(), xterm.window(), {"a"}));
    EXPECT_EQ(xterm.status(), "0\n");
}

// --- kitty, under Xvfb with software OpenGL

// Whether `picture` shows `fb` at `scale` exactly, its top-left corner at (left, top).
bool shows_scaled_screen_at(const image::RgbImage& picture, const image::RgbImage& screen, int scale, int left,
                            int top) {
    if (picture.width_px < left + 640 * scale || picture.height_px < top + 480 * scale) return false;
    for (int y = 0; y < 480 * scale; ++y) {
        for (int x = 0; x < 640 * scale; ++x) {
            if (picture.at(left + x, top + y) != screen.at(x / scale, y / scale)) return false;
        }
    }
    return true;
}

TEST(TerminalGraphicsEndToEnd, KittyShowsTheScreenPixelForPixelAtScales1And2AndAKeyEndsIt) {
    if (const std::string missing = missing_x_packages(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
    if (!have_command("kitty")) GTEST_SKIP() << "needs kitty";
    const image::RgbImage screen = image::screen_image(lesson_screen());
    struct Case {
        int scale;
        int width_px;  // the window's size, with room for the image at `scale` and a row to spare
        int height_px;
    };
    for (const Case c : {Case{1, 800, 640}, Case{2, 1400, 1100}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale);
        // Given kitty with a window of that size, running the program from a shell
        XvfbServer server{1600, 1200};
        ASSERT_TRUE(server.started());
        const std::filesystem::path dir =
            std::filesystem::path(QUELFAR_BINARY_DIR) / ("quelfar-kitty-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::filesystem::path script = dir / "run.sh";
        // (kitty answers only once its first frame is drawn, which Mesa's software renderer may
        // take longer for than the program waits for answers: the program starts once kitty has
        // answered the shell's own question for the device attributes. The shell runs the lesson
        // again each time it ends, its status in status-1, status-2, ...)
        std::ofstream(script) << "saved=$(stty -g)\nstty raw -echo\nprintf '\\033[c'\n"
                              << "while [ \"$(dd bs=1 count=1 2> /dev/null)\" != c ]; do :; done\n"
                              << "stty \"$saved\"\n"
                              << "run=1\nwhile :; do\n"
                              << "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 '" << quelfar_binary() << "'\n"
                              << "echo $? > '" << (dir / "status.part").string() << "'\n"
                              << "mv '" << (dir / "status.part").string() << "' '" << (dir / "status-").string()
                              << "'$run\nrun=$((run + 1))\ndone\n";
        Streams kitty_streams;  // (kitty's log, which notes the questions it does not know, kept aside)
        kitty_streams.stderr_path = (dir / "kitty.log").string();
        Launched kitty =
            launch_program({"/usr/bin/kitty", "--config", "NONE", "-o", "remember_window_size=no", "-o",
                            "initial_window_width=" + std::to_string(c.width_px), "-o",
                            "initial_window_height=" + std::to_string(c.height_px), "--title", "quelfar-kitty", "-e",
                            "/bin/sh", script.string()},
                           server.display(), kitty_streams,
                           // (its own configuration and cache, and no GPU: Mesa's software renderer)
                           {"LIBGL_ALWAYS_SOFTWARE=1", "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + dir.string(),
                            "XDG_CACHE_HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string()});
        ASSERT_TRUE(kitty.started());
        const std::optional<unsigned long> window = find_window(server.display(), "quelfar-kitty", kitty.pid(), 20000);
        ASSERT_TRUE(window) << "no kitty window";
        XClient x{server.display()};
        ASSERT_TRUE(x.connected());

        // When the program has drawn its screen. A kitty that the machine's load keeps from
        // answering within the program's 100 ms rightly gets the cells: that run is ended by a
        // key and the lesson run again, three runs at most.
        constexpr int runs = 3;
        bool shown = false;
        std::optional<image::RgbImage> picture;
        int run = 0;
        pid_t program = 0;
        while (!shown && run < runs) {
            ++run;
            SCOPED_TRACE(::testing::Message() << "run " << run);
            // (the program of this run, past its start: asleep in its key wait, the image sent if
            // kitty answered in time)
            const pid_t previous = program;
            for (const auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
                program = descendant_named(kitty.pid(), "quelfar");
                if (program > 0 && program != previous && asleep_without_deadline(program)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(program > 0 && program != previous && asleep_without_deadline(program))
                << "the lesson did not reach its key wait";
            for (const auto deadline = Clock::now() + std::chrono::seconds(10); !shown && Clock::now() < deadline;) {
                picture = x.capture(*window);
                // (kitty centres its cells in the window: the image is a few pixels in)
                for (int top = 0; picture && !shown && top <= 8; ++top) {
                    for (int left = 0; !shown && left <= 8; ++left)
                        shown = shows_scaled_screen_at(*picture, screen, c.scale, left, top);
                }
                if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // And a key ends the program with status 0
            ASSERT_TRUE(send_keys(server.display(), *window, {"a"}));
            const std::filesystem::path status = dir / ("status-" + std::to_string(run));
            for (const auto deadline = Clock::now() + std::chrono::seconds(10);
                 !std::filesystem::exists(status) && Clock::now() < deadline;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(std::filesystem::exists(status)) << "the program did not end";
            EXPECT_EQ(read_file(status), "0\n");
        }
        // Then the window held the lesson's screen at that scale, pixel for pixel, near its
        // top-left corner
        const std::string actual =
            std::string(QUELFAR_BINARY_DIR) + "/kitty-" + std::to_string(c.scale) + "x-actual.png";
        if (!shown && picture) {
            std::string error;
            (void)image::write_png(actual, *picture, error);
        }
        ASSERT_TRUE(shown) << "the screen is not in the window in " << runs << " runs (see " << actual << ")";
        if (run > 1) std::printf("kitty at scale %d: the image in run %d of the lesson\n", c.scale, run);
        std::filesystem::remove_all(dir);
    }
}

// --- libvterm, which answers Primary Device Attributes and shows no images

// Runs the program on the session's terminal as the shell would, then reports how it ended and
// whether anything it left unread reached the terminal's input (the shell's next read): 0 when
// it ended with status 0 and left nothing, 1 when bytes were left, 2 for another ending.
constexpr std::string_view program_ended = "[the program ended]";
constexpr char end_of_input = '\x01';  // Ctrl-A

int run_and_look_for_leftovers() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(quelfar_binary().c_str(), "quelfar", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // What the shell would read, in raw modes: anything before the test's Ctrl-A, which it
    // types once it has read this line.
    termios modes{};
    ::tcgetattr(STDIN_FILENO, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, program_ended.data(), program_ended.size());
    char first = 0;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const bool read = ::poll(&in, 1, 10000) == 1 && ::read(STDIN_FILENO, &first, 1) == 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read) return 2;
    return first == end_of_input ? 0 : 1;
}

TEST(TerminalGraphicsEndToEnd, OnLibvtermTheCellsAreAsBeforeAndNoReplyReachesTheShell) {
    // Given the program on libvterm, which answers the questions it knows (Primary Device
    // Attributes: a VT100 without sixel)
    PtyOptions options;
    options.set_environment = {{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}};
    options.child_main = &run_and_look_for_leftovers;
    PtySession session(options);
    // When its screen is finished, and the program waits for a key
    ASSERT_TRUE(session.wait_until(
        [&] { return session.screen().row_text(13).find("PRESS ANY KEY") != std::string::npos; }, 5000));
    const std::optional<pid_t> program = child_of(session.pid(), 5000);
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(session.wait_settled(5000, *program));
    // Then it shows the cells of the screen, and no image was sent
    expect_cells_of_lesson(session.screen(), host::TerminalCharset::utf8);
    EXPECT_EQ(session.output().find("\x1bP"), std::string::npos) << "a sixel image";
    EXPECT_EQ(session.output().find("\x1b_Ga=T"), std::string::npos) << "a kitty image";
    // And a key ends it with status 0, nothing of the replies left for the shell: once the
    // shell's side says the program has ended, every reply has been sent, and Ctrl-A typed
    // after them is the first byte that it reads
    session.send("a");
    ASSERT_TRUE(session.wait_until(
        [&] { return session.output().find(program_ended) != std::string::npos || session.end(); }, 5000));
    session.send(std::string(1, end_of_input));
    EXPECT_TRUE(exited_with(session.wait_end(5000), 0))
        << "1: bytes were left in the terminal's input; 2: the program failed";
}

// --- a terminal that answers nothing

// The byte that marks the end of the terminal's input: no test types it (Ctrl-A).
constexpr char input_marker = '\x01';

// The program on a pseudo-terminal whose other side plays a terminal: libvterm reads what the
// program writes, the kernel gives the window's size in pixels that the test sets, and
// `answers` is sent back once when the program asks for the device attributes, its last
// question. Nothing else is sent but what the test types.
class ScriptedTerminal {
public:
    // `address_space_bytes`: the program's address space limited so (RLIMIT_AS), 0 for none.
    explicit ScriptedTerminal(host::PixelSize window_px = {}, std::string answers = "", int rows = 30,
                              const char* locale = "C.UTF-8", rlim_t address_space_bytes = 0)
        : screen_(80, rows), answers_(std::move(answers)) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_xpixel = static_cast<unsigned short>(window_px.width_px);
        size.ws_ypixel = static_cast<unsigned short>(window_px.height_px);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LC_ALL", locale, 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            if (address_space_bytes != 0) {
                const rlimit limit{address_space_bytes, address_space_bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::execl(quelfar_binary().c_str(), "quelfar", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ScriptedTerminal() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    const TerminalScreen& screen() const { return screen_; }
    const std::string& output() const { return output_; }
    // Reads for up to `timeout_ms`, until `done()` holds; whether it held.
    bool read_until(const std::function<bool()>& done, int timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd out{master_, POLLIN, 0};
            if (::poll(&out, 1, static_cast<int>(left)) <= 0) continue;
            char bytes[65536];
            ssize_t n = ::read(master_, bytes, sizeof bytes);
            if (n <= 0) return done();
            char* const end = std::remove(bytes, bytes + n, output_marker);
            if (end != bytes + n) marker_read_ = true;
            n = end - bytes;
            output_.append(bytes, static_cast<std::size_t>(n));
            screen_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
            if (!answered_ && output_.find("\x1b[c") != std::string::npos) {
                answered_ = true;
                send(answers_);
            }
        }
        return true;
    }
    // Reads until the program has read everything sent to it and sleeps in its wait for a key,
    // then reads everything it wrote before (see PtySession::read_all_written); whether it did
    // within `timeout_ms`.
    bool read_until_settled(int timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        const auto left = [&] {
            return static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        };
        // (read in short rounds: the program's sleep is seen in /proc, not on the terminal)
        bool settled = false;
        while (!settled && left() > 0) {
            settled = running() && unread_bytes() == 0 && asleep_without_deadline(pid_);
            if (!settled) read_until([] { return false; }, std::min(left(), 10));
        }
        if (!settled) return false;
        return read_past_output_marker(
            slave_, marker_read_, [this](const auto& done, int ms) { return read_until(done, ms); }, left());
    }
    // Reads until the program is past its start, in the wait at its end for an answer still due:
    // asleep in a poll whose time limit is longer than any wait at the start.
    bool read_until_waiting_at_end(int longer_than_ms, int timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < deadline) {
            const std::optional<int> limit = wait_time_limit_ms(pid_);
            if (limit && *limit > longer_than_ms) return true;
            read_until([] { return false; }, 1);
        }
        return false;
    }
    void send(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    // Gives the terminal a new size; the program gets SIGWINCH.
    void resize(int columns, int rows, host::PixelSize window_px) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_xpixel = static_cast<unsigned short>(window_px.width_px);
        size.ws_ypixel = static_cast<unsigned short>(window_px.height_px);
        screen_.resize(columns, rows);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    // Waits for the program's end; its exit status, or -1.
    int wait_status(int timeout_ms) {
        if (ended_) {
            read_until([] { return false; }, 10);
            return status_;
        }
        for (const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms); Clock::now() < deadline;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                read_until([] { return false; }, 10);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_until([] { return false; }, 10);
        }
        return -1;
    }
    // The bytes waiting in the terminal's input that nobody has read, taken: what the shell
    // would get. Read in non-canonical modes, as a part line would not count in canonical ones.
    std::string unread_input() const {
        termios found{};
        ::tcgetattr(slave_, &found);
        termios raw = found;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(slave_, TCSANOW, &raw);
        // A byte that nobody types is typed after them and read back: the kernel hands typed
        // bytes on in order, but later than the write returns.
        std::string bytes;
        if (::write(master_, &input_marker, 1) == 1) {
            for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
                pollfd in{slave_, POLLIN, 0};
                if (::poll(&in, 1, 10) <= 0) continue;
                char part[4096];
                const ssize_t n = ::read(slave_, part, sizeof part);
                if (n <= 0) break;
                bytes.append(part, static_cast<std::size_t>(n));
                if (bytes.back() == input_marker) break;
            }
        }
        ::tcsetattr(slave_, TCSANOW, &found);
        if (bytes.empty() || bytes.back() != input_marker) {
            ADD_FAILURE() << "the terminal's input was not read to its end";
            return bytes;
        }
        bytes.pop_back();
        return bytes;
    }
    int unread_input_bytes() const { return static_cast<int>(unread_input().size()); }
    // The bytes waiting in the terminal's input, left unread.
    int unread_bytes() const {
        int count = 0;
        return ::ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
    }
    // Whether the program is still running.
    bool running() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

private:
    TerminalScreen screen_;
    std::string answers_;
    bool answered_{false};
    int master_{-1};
    int slave_{-1};
    pid_t pid_{-1};
    bool ended_{false};
    int status_{-1};  // the exit status once ended, or -1
    Clock::time_point started_{};
    std::string output_;
    bool marker_read_{false};
};

// What a kitty terminal answers to the query, and the command that deletes the image.
std::string kitty_ok() { return "\x1b_Gi=" + std::to_string(host::terminal_image_id) + ";OK\x1b\\"; }
std::string kitty_delete_command() {
    return "\x1b_Ga=d,d=I,i=" + std::to_string(host::terminal_image_id) + ",q=2\x1b\\";
}

bool screen_finished(const TerminalScreen& screen) {
    return screen.row_text(13).find("PRESS ANY KEY") != std::string::npos;
}

TEST(TerminalGraphicsEndToEnd, ATerminalThatAnswersNothingGetsTheCellsAndALateReplyIsConsumed) {
    // Given the program on a terminal that does not answer its questions
    ScriptedTerminal terminal;
    ASSERT_TRUE(terminal.started());
    // When its screen is finished: the program did not wait for the answers beyond its deadline
    // (the figure of how soon is measured by tools/figures/measure_terminal_graphics.py)
    ASSERT_TRUE(terminal.read_until([&] { return screen_finished(terminal.screen()); }, 2000))
        << "no finished screen within 2 s";
    // The screen comes before the 100 ms that the program waits for the answers are over: the
    // replies below come after them, once it sleeps in its wait for a key.
    ASSERT_TRUE(terminal.read_until_settled(5000)) << "not waiting for a key";
    expect_cells_of_lesson(terminal.screen(), host::TerminalCharset::utf8);
    // And when the replies come late, while it waits, as a terminal with sixel and the kitty
    // protocol would send them
    const std::size_t written = terminal.output().size();
    terminal.send(kitty_ok() + "\x1b[?2;0;1280;1024S\x1b[4;960;1280t\x1b[?62;4;22c");
    // Then, once it has read them and sleeps again, they neither changed the screen nor counted
    // as a key, and a key still ends the program
    EXPECT_TRUE(terminal.read_until_settled(5000)) << "the replies ended the wait";
    EXPECT_EQ(terminal.output().size(), written);
    expect_cells_of_lesson(terminal.screen(), host::TerminalCharset::utf8);
    terminal.send("a");
    EXPECT_EQ(terminal.wait_status(5000), 0);
    // With nothing of the replies left in the terminal's input for the shell
    EXPECT_EQ(terminal.unread_input_bytes(), 0);
}

// --- the image on terminals that answer

// The last kitty image in `output` (from its a=T chunk to its m=0 chunk) as a picture: its
// payload decoded and read as the PNG file that its first chunk says it is.
std::optional<image::RgbImage> last_kitty_image(const std::string& output) {
    const std::string start = "\x1b_Ga=T,f=100,";
    const std::size_t first = output.rfind(start);
    if (first == std::string::npos) return std::nullopt;
    std::string payload;
    for (std::size_t at = first;;) {
        const std::size_t semicolon = output.find(';', at);
        const std::size_t end = output.find("\x1b\\", at);
        if (semicolon == std::string::npos || end == std::string::npos) return std::nullopt;
        payload += output.substr(semicolon + 1, end - semicolon - 1);
        if (output.substr(at, semicolon - at).find("m=0") != std::string::npos) break;
        at = output.find("\x1b_G", end);
        if (at == std::string::npos) return std::nullopt;
    }
    const std::optional<std::vector<std::uint8_t>> png = from_base64(payload);
    if (!png) return std::nullopt;
    std::string error;
    std::optional<image::RgbImage> picture = read_png_bytes(*png, error);
    EXPECT_TRUE(picture) << error;
    return picture;
}

// Whether `output` from `from` on holds a whole kitty image, or a whole sixel image.
bool has_kitty_image(const std::string& output, std::size_t from = 0) {
    const std::size_t first = output.find("\x1b_Ga=T,", from);
    if (first == std::string::npos) return false;
    const std::size_t last = output.find("m=0;", first);
    return last != std::string::npos && output.find("\x1b\\", last) != std::string::npos;
}
bool has_sixel_image(const std::string& output) {
    const std::size_t first = output.find("\x1bP");
    return first != std::string::npos && output.find("\x1b\\", first) != std::string::npos;
}

// Whether `picture` is exactly `fb` at `scale` in the standard palette.
bool is_screen_at_scale(const image::RgbImage& picture, const Framebuffer& fb, int scale) {
    if (picture.width_px != 640 * scale || picture.height_px != 480 * scale) return false;
    const image::RgbImage screen = image::screen_image(fb);
    for (int y = 0; y < picture.height_px; ++y) {
        for (int x = 0; x < picture.width_px; ++x) {
            if (picture.at(x, y) != screen.at(x / scale, y / scale)) return false;
        }
    }
    return true;
}

TEST(TerminalGraphicsEndToEnd, WhatTheTerminalAnswersAndItsSizeChooseTheImageAndItsScale) {
    const std::string sixel_attributes = "\x1b[?62;4;22c";
    const std::string plain_attributes = "\x1b[?62;22c";
    struct Case {
        const char* terminal;
        host::PixelSize kernel_px;  // the window's size in pixels as the kernel has it
        std::string answers;
        int rows;
        host::DrawingWay expected;
        int scale;
    };
    const Case cases[] = {
        {"kitty, 1280 x 960", {1280, 960}, kitty_ok() + plain_attributes, 30, host::DrawingWay::kitty, 2},
        {"kitty, size only from its reply",
         {0, 0},
         kitty_ok() + "\x1b[4;960;1280t" + plain_attributes,
         30,
         host::DrawingWay::kitty,
         2},
        {"kitty and sixel, 700 x 500", {700, 500}, kitty_ok() + sixel_attributes, 30, host::DrawingWay::kitty, 1},
        {"sixel, a row to spare", {700, 520}, sixel_attributes, 40, host::DrawingWay::sixel, 1},
        {"sixel, no row to spare", {640, 480}, sixel_attributes, 30, host::DrawingWay::cells, 0},
        {"kitty refused, no sixel",
         {1280, 960},
         "\x1b_Gi=" + std::to_string(host::terminal_image_id) + ";ENOTSUPPORTED\x1b\\" + plain_attributes,
         30,
         host::DrawingWay::cells,
         0},
        {"kitty, too small", {639, 480}, kitty_ok() + plain_attributes, 30, host::DrawingWay::cells, 0},
    };
    const Framebuffer fb = lesson_screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        // Given a terminal that answers so, with that size
        ScriptedTerminal terminal(c.kernel_px, c.answers, c.rows);
        ASSERT_TRUE(terminal.started());
        // When the program has drawn its screen
        ASSERT_TRUE(terminal.read_until(
            [&] {
                const std::string& out = terminal.output();
                return has_kitty_image(out) || has_sixel_image(out) || screen_finished(terminal.screen());
            },
            10000));
        ASSERT_TRUE(terminal.read_until_settled(10000));
        const std::string& out = terminal.output();
        // Then it asked for the pixel size only where the kernel did not know it
        EXPECT_EQ(out.find("\x1b[14t") != std::string::npos, c.kernel_px == host::PixelSize{});
        // And drew the screen the expected way, at the expected scale
        switch (c.expected) {
            case host::DrawingWay::kitty: {
                const std::optional<image::RgbImage> picture = last_kitty_image(out);
                ASSERT_TRUE(picture) << "no whole kitty image";
                EXPECT_TRUE(is_screen_at_scale(*picture, fb, c.scale));
                EXPECT_EQ(out.find("\x1bP"), std::string::npos);
                break;
            }
            case host::DrawingWay::sixel: {
                const std::string raster =
                    "\"1;1;" + std::to_string(640 * c.scale) + ";" + std::to_string(480 * c.scale);
                EXPECT_NE(out.find("\x1bP0;1;0q" + raster), std::string::npos);
                EXPECT_EQ(out.find("\x1b_Ga=T"), std::string::npos);
                break;
            }
            case host::DrawingWay::cells:
                EXPECT_EQ(out.find("\x1b_Ga=T"), std::string::npos);
                EXPECT_EQ(out.find("\x1bP"), std::string::npos);
                EXPECT_TRUE(screen_finished(terminal.screen()));
                break;
        }
        terminal.send("a");
        EXPECT_EQ(terminal.wait_status(5000), 0);
        EXPECT_EQ(terminal.unread_input_bytes(), 0);
    }
}

// Whether this build runs under AddressSanitizer, which reserves terabytes of address space for
// its shadow memory: a program built so cannot start under a small address-space limit at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

TEST(TerminalGraphicsEndToEnd, AHugeReportedSizeGivesTheLargestScaleAndAnImageThatCannotBeMadeGivesCells) {
    const Framebuffer fb = lesson_screen();
    struct Case {
        const char* terminal;
        host::PixelSize kernel_px;
        std::string answers;
        rlim_t address_space_bytes;
        bool image;                         // else cells
        const char* zlib_folder = nullptr;  // where libz.so.1 is found first, if not the system's
    };
    const Case cases[] = {
        {"kitty reporting 100000 x 100000 px", {}, kitty_ok() + "\x1b[4;100000;100000t\x1b[?62;22c", 0, true},
        {"kitty reporting the largest int", {}, kitty_ok() + "\x1b[4;2147483647;2147483647t\x1b[?62;22c", 0, true},
        {"kitty on a pty of 65535 x 65535 px", {65535, 65535}, kitty_ok() + "\x1b[?62;22c", 0, true},
        {"kitty of 3840 x 2160 px in 16 MiB", {3840, 2160}, kitty_ok() + "\x1b[?62;22c", rlim_t{16} << 20, true},
        {"kitty of 3840 x 2160 px, zlib out of memory",
         {3840, 2160},
         kitty_ok() + "\x1b[?62;22c",
         0,
         false,
         QUELFAR_BINARY_DIR "/zlib-without-memory"},
        {"kitty, a zlib whose deflate takes nothing and writes nothing",
         {3840, 2160},
         kitty_ok() + "\x1b[?62;22c",
         0,
         false,
         QUELFAR_BINARY_DIR "/zlib-stalled"},
        {"kitty, a zlib whose deflate writes without end",
         {3840, 2160},
         kitty_ok() + "\x1b[?62;22c",
         0,
         false,
         QUELFAR_BINARY_DIR "/zlib-endless"},
        {"sixel reporting 2147483000 px each way", {}, "\x1b[4;2147483000;2147483000t\x1b[?62;4;22c", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        if (c.address_space_bytes != 0 && address_sanitizer) continue;  // cannot start: see above
        // Given a terminal that reports such a size, or a program short of memory
        if (c.zlib_folder != nullptr) ::setenv("LD_LIBRARY_PATH", c.zlib_folder, 1);
        ScriptedTerminal terminal(c.kernel_px, c.answers, 30, "C.UTF-8", c.address_space_bytes);
        ::unsetenv("LD_LIBRARY_PATH");
        ASSERT_TRUE(terminal.started());
        // When the program has drawn its screen
        ASSERT_TRUE(terminal.read_until(
            [&] {
                const std::string& out = terminal.output();
                return has_kitty_image(out) || has_sixel_image(out) || screen_finished(terminal.screen());
            },
            20000));
        ASSERT_TRUE(terminal.read_until_settled(10000));
        const std::string& out = terminal.output();
        // Then the image is at the largest scale, or the cells are drawn where it cannot be made
        if (c.image && c.answers.find("_G") != std::string::npos) {
            const std::optional<image::RgbImage> picture = last_kitty_image(out);
            ASSERT_TRUE(picture) << "no whole kitty image";
            EXPECT_TRUE(is_screen_at_scale(*picture, fb, host::largest_image_scale));
        } else if (c.image) {
            EXPECT_NE(out.find("\x1bP0;1;0q\"1;1;2560;1920"), std::string::npos);
        } else {
            EXPECT_EQ(out.find("\x1b_Ga=T"), std::string::npos);
            expect_cells_of_lesson(terminal.screen(), host::TerminalCharset::utf8);
        }
        // And a key ends it in the ordinary way
        terminal.send("a");
        EXPECT_EQ(terminal.wait_status(5000), 0);
        EXPECT_FALSE(terminal.screen().alternate_screen());
    }
}

TEST(TerminalGraphicsEndToEnd, AKittyTerminalGetsTheCellsWhereNoZlibCanBeOpened) {
    // Given a kitty terminal, and a libz.so.1 without zlib's functions found first
    ::setenv("LD_LIBRARY_PATH", QUELFAR_BINARY_DIR "/no-zlib", 1);
    ScriptedTerminal terminal({1280, 960}, kitty_ok() + "\x1b[?62;22c");
    ::unsetenv("LD_LIBRARY_PATH");
    ASSERT_TRUE(terminal.started());
    // Then the program draws the cells, and no image
    ASSERT_TRUE(terminal.read_until([&] { return screen_finished(terminal.screen()); }, 5000));
    ASSERT_TRUE(terminal.read_until_settled(10000));
    EXPECT_EQ(terminal.output().find("\x1b_Ga=T"), std::string::npos);
    expect_cells_of_lesson(terminal.screen(), host::TerminalCharset::utf8);
    terminal.send("a");
    EXPECT_EQ(terminal.wait_status(5000), 0);
}

TEST(TerminalGraphicsEndToEnd, TheCellsDoNotWaitForTheAnswerAndAnAnswerOfImagesReplacesThem) {
    // Given a kitty terminal that answers only once it has seen the finished screen in cells
    const Framebuffer fb = lesson_screen();
    ScriptedTerminal terminal({1280, 960});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.read_until([&] { return terminal.output().find("\x1b[c") != std::string::npos; }, 10000));
    ASSERT_TRUE(terminal.read_until([&] { return screen_finished(terminal.screen()); }, 2000));
    EXPECT_FALSE(has_kitty_image(terminal.output()));
    // When it answers, the image replaces the cells, with the screen blacked out first: the
    // answer came in time, so the cells came within the program's 100 ms wait for it (cells
    // that waited for the answer would have come after that wait, and the answer too late)
    const std::size_t seen = terminal.output().size();
    terminal.send(kitty_ok() + "\x1b[?62;22c");
    ASSERT_TRUE(terminal.read_until([&] { return has_kitty_image(terminal.output(), seen); }, 10000));
    const std::optional<image::RgbImage> picture = last_kitty_image(terminal.output());
    ASSERT_TRUE(picture);
    EXPECT_TRUE(is_screen_at_scale(*picture, fb, 2));
    EXPECT_NE(terminal.output().find("\x1b[2J", seen), std::string::npos);
    terminal.send("a");
    EXPECT_EQ(terminal.wait_status(5000), 0);
    EXPECT_EQ(terminal.unread_input_bytes(), 0);
}

TEST(TerminalGraphicsEndToEnd, AResizeOfATerminalShowingTheImageDrawsTheImageAgainWithoutCellsFirst) {
    // Given the screen as a sixel image on a terminal that answers once, at start
    ScriptedTerminal terminal({1280, 960}, "\x1b[?2;0;2000;2000S\x1b[?62;4;22c");
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.read_until([&] { return has_sixel_image(terminal.output()); }, 10000));
    // When its window changes size, which asks it again what the window holds
    const std::size_t seen = terminal.output().size();
    terminal.resize(100, 40, {800, 600});
    ASSERT_TRUE(terminal.read_until([&] { return has_sixel_image(terminal.output().substr(seen)); }, 10000));
    // Then the image comes again, and no cells of the lesson before it
    EXPECT_EQ(terminal.output().find("PRESS ANY KEY", seen), std::string::npos);
    terminal.send("a");
    EXPECT_EQ(terminal.wait_status(5000), 0);
}

TEST(TerminalGraphicsEndToEnd, TheKittyImageIsFittedAgainOnResizeGivesWayToCellsAndIsDeletedAtTheEnd) {
    // Given the screen as a kitty image at scale 2
    const Framebuffer fb = lesson_screen();
    ScriptedTerminal terminal({1280, 960}, kitty_ok() + "\x1b[?62;22c");
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.read_until([&] { return has_kitty_image(terminal.output()); }, 10000));
    std::optional<image::RgbImage> picture = last_kitty_image(terminal.output());
    ASSERT_TRUE(picture);
    ASSERT_TRUE(is_screen_at_scale(*picture, fb, 2));
    // When the window shrinks to room for scale 1, the image is sent again at scale 1
    std::size_t seen = terminal.output().size();
    terminal.resize(100, 40, {800, 600});
    ASSERT_TRUE(terminal.read_until([&] { return has_kitty_image(terminal.output(), seen); }, 10000));
    picture = last_kitty_image(terminal.output().substr(seen));
    ASSERT_TRUE(picture) << "no image after the first resize";
    EXPECT_TRUE(is_screen_at_scale(*picture, fb, 1));
    // When it no longer holds 640 x 480, the image is deleted and the cells drawn
    seen = terminal.output().size();
    terminal.resize(80, 30, {600, 400});
    ASSERT_TRUE(terminal.read_until([&] { return screen_finished(terminal.screen()); }, 10000));
    ASSERT_TRUE(terminal.read_until_settled(10000));
    const std::string to_cells = terminal.output().substr(seen);
    EXPECT_NE(to_cells.find(kitty_delete_command()), std::string::npos);
    EXPECT_EQ(to_cells.find("\x1b_Ga=T"), std::string::npos);
    expect_cells_of_lesson(terminal.screen(), host::TerminalCharset::utf8);
    // And when it grows again, the image comes back; a key then deletes it before the
    // alternate screen is left
    seen = terminal.output().size();
    terminal.resize(160, 60, {1280, 960});
    ASSERT_TRUE(terminal.read_until([&] { return has_kitty_image(terminal.output(), seen); }, 10000));
    seen = terminal.output().size();
    terminal.send("a");
    EXPECT_EQ(terminal.wait_status(5000), 0);
    const std::string ending = terminal.output().substr(seen);
    const std::size_t deleted = ending.find(kitty_delete_command());
    ASSERT_NE(deleted, std::string::npos);
    EXPECT_LT(deleted, ending.find("\x1b[?1049l"));
}

TEST(TerminalGraphicsEndToEnd, KeysTypedDuringTheExchangeEndTheWaitAndTheRestReachTheShell) {
    struct Case {
        const char* terminal;
        std::string answers;  // the keys typed during the exchange among them
        std::string left;     // what the shell then reads
    };
    const Case cases[] = {
        {"keys before the answer", "ab\n\x1b[?62;22c", "b\n"},
        // (what the exchange read goes back after what the terminal still holds: the terminal's
        // queue is not read to the end to keep the order)
        {"keys amid the answers", kitty_ok() + "ab" + "\x1b[?62;22c" + "c\n", "c\nb"},
        {"a key sequence, then a letter", "\x1b[Ab\x1b[?62;22c", "b"},
        {"no answer at all", "ab\n", "b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        // Given keys typed while the terminal answers the questions
        ScriptedTerminal terminal({}, c.answers);
        ASSERT_TRUE(terminal.started());
        // Then the first ends the wait
        EXPECT_EQ(terminal.wait_status(5000), 0);
        EXPECT_FALSE(terminal.screen().alternate_screen());
        // And the rest reach the shell, with nothing of the replies
        EXPECT_EQ(terminal.unread_input(), c.left);
    }
}

TEST(TerminalGraphicsEndToEnd, AnAnswerStillDueAtTheEndIsConsumedNotLeftForTheShell) {
    // Given a terminal that answers late: a key comes during the exchange, the answers after
    // the program has drawn its screen and taken the key
    ScriptedTerminal terminal({1280, 960}, "a");
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.read_until(
        [&] { return terminal.output().find("PRESS ANY KEY TO CONTINUE") != std::string::npos; }, 5000));
    // (The screen comes at once; the answers come once the program's 100 ms wait for them is
    // over and it has taken the key, while it waits for them at its end: the only wait longer
    // than the 100 ms.)
    ASSERT_TRUE(terminal.read_until_waiting_at_end(100, 5000)) << "no wait for the answer at the end";
    terminal.send(kitty_ok() + "\x1b[?62;22c");
    // Then the program ends in the ordinary way, having read them
    EXPECT_EQ(terminal.wait_status(5000), 0);
    EXPECT_FALSE(terminal.screen().alternate_screen());
    EXPECT_EQ(terminal.unread_input(), "");
}

TEST(TerminalGraphicsEndToEnd, RepliesSplitLateMalformedOr8BitOrEchoedNeverBecomeKeys) {
    using namespace std::chrono_literals;
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds pause_after;
    };
    // A reply sent one byte at a time, `gap` apart.
    const auto bytewise = [](const std::string& reply, std::chrono::milliseconds gap) {
        std::vector<Piece> pieces;
        for (const char byte : reply) pieces.push_back({std::string(1, byte), gap});
        return pieces;
    };
    struct Case {
        const char* reply;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"ESC, the rest 30 ms later", {{"\x1b", 30ms}, {"[?62;22c", 0ms}}},
        {"byte by byte, 20 ms apart", bytewise("\x1b[?62;22c", 20ms)},
        {"a negative window size", {{"\x1b[4;-480;-640t", 0ms}}},
        {"8-bit device attributes", {{"\x9b?62;4c", 0ms}}},
        {"the questions echoed back", {{host::terminal_questions(host::terminal_image_id, true), 0ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Given the program waiting on a terminal that did not answer in time: its 100 ms wait
        // for the answer over
        ScriptedTerminal terminal;
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.read_until([&] { return screen_finished(terminal.screen()); }, 5000));
        ASSERT_TRUE(terminal.read_until_settled(5000)) << "not waiting for a key";
        // When the reply comes so
        for (const Piece& piece : c.pieces) {
            terminal.send(piece.bytes);
            terminal.read_until([] { return false; }, static_cast<int>(piece.pause_after.count()));
        }
        // Then no key was taken from it: the program has read it all and still waits
        EXPECT_TRUE(terminal.read_until_settled(5000)) << "a key was taken from the reply";
        EXPECT_TRUE(terminal.running());
        // And a key ends it, leaving nothing of the reply for the shell
        terminal.send("a");
        EXPECT_EQ(terminal.wait_status(5000), 0);
        EXPECT_EQ(terminal.unread_input(), "");
    }
}

TEST(TerminalGraphicsEndToEnd, AKeyTypedAmidTheRepliesIsKeptAndEndsTheWait) {
    // Given a key typed while the terminal answers, between its replies
    ScriptedTerminal terminal({}, "\x1b[?2;0;640;480Sq\x1b[?62;22c");
    ASSERT_TRUE(terminal.started());
    // Then the program draws its screen and the key ends it, with nothing left unread
    EXPECT_EQ(terminal.wait_status(5000), 0);
    EXPECT_NE(terminal.output().find("PRESS ANY KEY TO CONTINUE"), std::string::npos);
    EXPECT_FALSE(terminal.screen().alternate_screen());
    EXPECT_EQ(terminal.unread_input_bytes(), 0);
}

// --- a locale that is not UTF-8

TEST(TerminalGraphicsEndToEnd, ALocaleThatIsNotUtf8GetsAsciiAndDecLineDrawing) {
    // Given the program on libvterm in the C locale, whose set is ASCII
    PtyOptions options;
    options.set_environment = {{"TERM", "xterm-256color"}, {"LC_ALL", "C"}};
    PtySession session(options);
    ASSERT_TRUE(session.wait_until(
        [&] { return session.screen().row_text(13).find("PRESS ANY KEY") != std::string::npos; }, 5000));
    ASSERT_TRUE(session.wait_settled(5000));
    // Then every byte it wrote is ASCII, and the terminal shows the graph's lines as DEC line
    // drawing gives them
    for (const char byte : session.output()) ASSERT_LT(static_cast<unsigned char>(byte), 0x80U);
    expect_cells_of_lesson(session.screen(), host::TerminalCharset::ascii);
    EXPECT_NE(session.screen().row_text(3).find("┼"), std::string::npos);
    session.send("a");
    expect_exit_zero(session.wait_end(5000));
    expect_modes_put_back(session);
}

}  // namespace
}  // namespace quelfar::testing
