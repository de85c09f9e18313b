// The terminal host's keys in real terminal emulators with the progressive keyboard protocol:
// foot on a headless sway (keys from wtype) and kitty in Xvfb (keys from xdotool). Each runs,
// one after the other, a key reporter (this test program again: the terminal host and poll_key,
// writing each key string it gets to a file), the lesson itself ended by Esc, and a query of the
// keyboard protocol's flags by a program that follows, which must find the terminal in its legacy
// mode (flags 0).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/terminal/terminal_host.hpp"
#include "platform/keyboard.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/sway_session.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::testing {
namespace {

// --- the programs that run in the terminal: this one again, told by its environment

constexpr const char* report_variable = "QUELFAR_TEST_KEY_REPORT";
constexpr const char* query_variable = "QUELFAR_TEST_KEYBOARD_QUERY";

void append_line(const char* path, const std::string& line) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// The terminal host showing the mode-12 screen and polling for keys as the lesson does; each key
// string is written as "key" and its bytes in decimal. Ends after "q".
[[noreturn]] void report_keys(const char* path) {
    platform::Host* terminal = host::open_terminal_host();
    if (terminal == nullptr) ::_exit(99);
    platform::prepare_platform(*terminal);
    platform::set_screen_mode({platform::Arg{12}});
    bool ready = false;
    for (;;) {
        const platform::String key = platform::poll_key();
        std::string line = "key";
        for (std::size_t i = 0; i < key.length(); ++i) line += " " + std::to_string(key.at(i));
        const bool quit = key.length() == 1 && key.at(0) == 'q';
        const bool none = key.length() == 0;
        (void)platform::strings_equal(key, platform::empty_string);
        // The first look has shown the screen and taken the replies: the flags are pushed.
        if (!ready) append_line(path, "ready");
        ready = true;
        if (!none) append_line(path, line);
        if (quit) platform::end_program();
    }
}

// Asks the terminal for the keyboard protocol's flags, as a program that runs next would, and
// writes the reply (up to the device attributes' reply) as "flags" and its bytes, printable.
[[noreturn]] void query_flags(const char* path) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    termios found{};
    if (fd < 0 || ::tcgetattr(fd, &found) != 0) ::_exit(98);
    termios raw = found;
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const std::string question = "\x1b[?u\x1b[c";
    [[maybe_unused]] const ssize_t written = ::write(fd, question.data(), question.size());
    std::string reply;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 2000) != 1 || ::read(fd, &byte, 1) != 1) break;
        reply += byte;
        if (byte == 'c') break;
    }
    ::tcsetattr(fd, TCSANOW, &found);
    std::string shown;
    for (const char c : reply) shown += c == '\x1b' ? std::string("ESC") : std::string(1, c);
    append_line(path, "flags " + shown);
    ::_exit(0);
}

[[maybe_unused]] const bool runs_in_a_terminal = [] {
    if (const char* path = std::getenv(report_variable)) report_keys(path);
    if (const char* path = std::getenv(query_variable)) query_flags(path);
    return false;
}();

// --- the test's side

constexpr int start_limit_ms = 20000;  // for the terminal to start and the reporter to show
constexpr int step_limit_ms = 5000;    // for a key to be reported, a program to end

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool wait_for(const std::function<bool()>& done, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The script that the terminal runs: the reporter, the lesson, the query, each one's end noted.
std::string terminal_script(const std::filesystem::path& report) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string r = "'" + report.string() + "'";
    // The lesson draws in the terminal it runs in, not in a window of the display
    return "unset DISPLAY WAYLAND_DISPLAY; " + std::string(report_variable) + "=" + r + " '" + self +
           "'; echo \"reporter $?\" >> " + r + "; echo lesson >> " + r + "; '" + program_path() +
           "'; echo \"lesson $?\" >> " + r + "; " + query_variable + "=" + r + " '" + self + "'; echo done >> " + r +
           "; sleep 1";
}

// One key of the terminal key table's end-to-end cases: how the test types it, and the key
// string that poll_key gives for it (empty: none, the wait goes on).
struct TypedKey {
    const char* name;
    std::vector<std::string> wtype;    // wtype's arguments
    std::vector<std::string> xdotool;  // xdotool key names, or
    std::string xdotool_text;          // text for xdotool type
    std::string reported;              // "key" and the bytes, as the reporter writes them
};

const std::vector<TypedKey>& typed_keys() {
    static const std::vector<TypedKey> keys = {
        {"a", {"a"}, {"a"}, "", "key 97"},
        {"Enter", {"-k", "Return"}, {"Return"}, "", "key 13"},
        {"Esc", {"-k", "Escape"}, {"Escape"}, "", "key 27"},
        {"Ctrl-C", {"-M", "ctrl", "c", "-m", "ctrl"}, {"ctrl+c"}, "", "key 3"},
        {"Ctrl-Z", {"-M", "ctrl", "z", "-m", "ctrl"}, {"ctrl+z"}, "", "key 26"},
        {"F1", {"-k", "F1"}, {"F1"}, "", "key 0 59"},
        {"Up", {"-k", "Up"}, {"Up"}, "", "key 0 72"},
        {"Alt-X", {"-M", "alt", "x", "-m", "alt"}, {"alt+x"}, "", "key 0 45"},
        {"euro sign", {"\xe2\x82\xac"}, {}, "\xe2\x82\xac", "key 63"},
        {"CJK ideograph", {"\xe6\x97\xa5"}, {}, "\xe6\x97\xa5", "key 63"},
        // Keys that only the protocol tells apart, which show that it is in force: the legacy
        // forms are Ctrl-H's byte (8) and Ctrl-2's (0 3)
        {"Ctrl-Backspace", {"-M", "ctrl", "-k", "BackSpace", "-m", "ctrl"}, {"ctrl+BackSpace"}, "", "key 127"},
        {"Ctrl-Space", {"-M", "ctrl", "-k", "space", "-m", "ctrl"}, {"ctrl+space"}, "", "key 32"},
        // Alt-Enter reports a code outside the extended key table: no key string
        {"Alt-Enter", {"-M", "alt", "-k", "Return", "-m", "alt"}, {"alt+Return"}, "", ""},
        {"Ctrl-Up", {"-M", "ctrl", "-k", "Up", "-m", "ctrl"}, {"ctrl+Up"}, "", ""},
    };
    return keys;
}

// Types every key, then "q", and checks what the reporter got; then Esc for the lesson, and
// what the query that follows found.
void check_session(const std::filesystem::path& report, const std::function<bool(const TypedKey&)>& type,
                   const std::function<int()>& lesson_pid) {
    ASSERT_TRUE(wait_for([&] { return file_text(report).find("ready") != std::string::npos; }, start_limit_ms))
        << "the reporter did not show; report: " << file_text(report);
    std::string expected = "ready\n";
    for (const TypedKey& key : typed_keys()) {
        SCOPED_TRACE(key.name);
        ASSERT_TRUE(type(key));
        if (!key.reported.empty()) {
            expected += key.reported + "\n";
            EXPECT_TRUE(wait_for([&] { return file_text(report) == expected; }, step_limit_ms))
                << "expected:\n"
                << expected << "reported:\n"
                << file_text(report);
            expected = file_text(report);  // the rest is judged by what follows
        }
    }
    ASSERT_TRUE(type(TypedKey{"q", {"q"}, {"q"}, "", "key 113"}));
    expected += "key 113\nreporter 0\nlesson\n";
    ASSERT_TRUE(wait_for([&] { return file_text(report) == expected; }, step_limit_ms)) << "expected:\n"
                                                                                        << expected << "reported:\n"
                                                                                        << file_text(report);

    // The lesson, once at its key wait, ended by Esc
    const int lesson = lesson_pid();
    ASSERT_GT(lesson, 0) << "the lesson did not start";
    ASSERT_TRUE(wait_for([&] { return asleep_without_deadline(lesson); }, start_limit_ms))
        << "the lesson did not reach its key wait";
    ASSERT_TRUE(type(TypedKey{"Esc", {"-k", "Escape"}, {"Escape"}, "", ""}));
    expected += "lesson 0\n";
    EXPECT_TRUE(wait_for([&] { return file_text(report).rfind(expected, 0) == 0; }, step_limit_ms))
        << "expected:\n"
        << expected << "reported:\n"
        << file_text(report);

    // And the program after it finds the terminal in its legacy mode
    EXPECT_TRUE(wait_for([&] { return file_text(report).find("done\n") != std::string::npos; }, step_limit_ms));
    const std::string text = file_text(report);
    const std::size_t flags = text.find("flags ");
    ASSERT_NE(flags, std::string::npos) << text;
    EXPECT_EQ(text.substr(flags, text.find('\n', flags) - flags).rfind("flags ESC[?0uESC[?", 0), 0U) << text;
}

// A report file in a folder of the run's own, left for a person to look at when the test fails.
std::filesystem::path fresh_report(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::path(QUELFAR_BINARY_DIR) / ("quelfar-" + name + "-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::path report = folder / "report.txt";
    std::filesystem::remove(report, ignored);
    return report;
}

void remove_report_unless_failed(const std::filesystem::path& report) {
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(report.parent_path(), ignored);
}

bool on_path(const std::string& command) { return output_of({"sh", "-c", "command -v " + command}, 5000).has_value(); }

TEST(TerminalEmulators, FootOnSwayGivesTheKeyTablesCodesThroughTheKeyboardProtocolAndIsLegacyAfter) {
    const std::string missing = missing_sway_packages();
    if (!missing.empty()) GTEST_SKIP() << "needs a Wayland compositor for tests: apt-get install" << missing;
    if (!on_path("foot")) GTEST_SKIP() << "needs foot: apt-get install foot";
    SwaySession sway{1280, 1024};
    ASSERT_TRUE(sway.started());
    const std::filesystem::path report = fresh_report("foot-keys");
    Streams streams;
    streams.stdin_from = Streams::Input::null;
    streams.stdout_to = Streams::Output::null;
    streams.stderr_path = (report.parent_path() / "foot-stderr.txt").string();
    std::vector<std::string> environment = sway.environment();
    environment.push_back("LC_ALL=C.UTF-8");
    const Launched foot = launch_program(
        {"/usr/bin/foot", "--override=bell.system=no", "sh", "-c", terminal_script(report)}, "", streams, environment);
    ASSERT_TRUE(foot.started());
    ASSERT_TRUE(sway.window_of(foot.pid(), start_limit_ms).has_value()) << file_text(streams.stderr_path);
    check_session(
        report, [&](const TypedKey& key) { return sway.type(key.wtype); },
        [&] {
            int pid = 0;
            wait_for([&] { return (pid = descendant_named(foot.pid(), "quelfar")) > 0; }, step_limit_ms);
            return pid;
        });
    remove_report_unless_failed(report);
}

TEST(TerminalEmulators, KittyInXvfbGivesTheKeyTablesCodesThroughTheKeyboardProtocolAndIsLegacyAfter) {
    const std::string missing = missing_x_packages();
    if (!missing.empty()) GTEST_SKIP() << "needs an X server for tests: apt-get install" << missing;
    if (!on_path("kitty")) GTEST_SKIP() << "needs kitty: apt-get install kitty";
    XvfbServer server{1280, 1024};
    ASSERT_TRUE(server.started());
    const std::filesystem::path report = fresh_report("kitty-keys");
    Streams streams;
    streams.stdin_from = Streams::Input::null;
    streams.stdout_to = Streams::Output::null;
    streams.stderr_path = (report.parent_path() / "kitty-stderr.txt").string();
    // kitty draws with OpenGL: Mesa's software renderer in Xvfb
    const std::vector<std::string> environment{"LIBGL_ALWAYS_SOFTWARE=1", "LC_ALL=C.UTF-8"};
    const std::string title = "quelfar-keys";
    const Launched kitty =
        launch_program({"/usr/bin/kitty", "--config=NONE", "--title=" + title, "sh", "-c", terminal_script(report)},
                       server.display(), streams, environment);
    ASSERT_TRUE(kitty.started());
    const std::optional<unsigned long> window = find_window(server.display(), title, kitty.pid(), start_limit_ms);
    ASSERT_TRUE(window.has_value()) << file_text(streams.stderr_path);
    check_session(
        report,
        [&](const TypedKey& key) {
            return key.xdotool.empty() ? type_text(server.display(), *window, key.xdotool_text)
                                       : send_keys(server.display(), *window, key.xdotool);
        },
        [&] {
            int pid = 0;
            wait_for([&] { return (pid = descendant_named(kitty.pid(), "quelfar")) > 0; }, step_limit_ms);
            return pid;
        });
    remove_report_unless_failed(report);
}

}  // namespace
}  // namespace quelfar::testing
