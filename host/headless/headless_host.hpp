// The headless host: an in-memory display, scripted keys, captured standard output and an end of
// program that a test can observe. Tests drive the machine through it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/host_interface.hpp"

namespace quelfar::host {

// Thrown by HeadlessHost::exit_process: the program has ended with `status`.
struct ProgramEnded {
    int status;
};

// Thrown when the program waits for a key that the script will never give.
struct HeadlessStall : std::runtime_error {
    HeadlessStall() : std::runtime_error("waiting for a key that the script does not give") {}
};

class HeadlessHost : public platform::Host {
public:
    // --- what the test sets up
    bool stdin_console{true};                // standard input is the console
    bool stdout_console{false};              // standard output is the console
    std::optional<std::string> stdin_bytes;  // redirected standard input, read byte by byte
    bool graphics{true};                     // the display can show mode 12
    platform::TextScreen text{};             // the text screen found at start
    // A key of the script and the look at the keyboard (counted from 1) from which it has arrived.
    struct ScriptedKey {
        platform::PcKey key;
        int arrives_at_look;
    };
    std::deque<ScriptedKey> script;  // keys that arrive, in order
    int empty_looks_allowed{1000};   // looks at no key before HeadlessStall
    int keys_per_look{0};            // keys handed over by one look at most, as a host that
                                     // reads its input one key at a time; 0 for no limit

    // --- what the test observes
    std::string stdout_text;       // every byte written to standard output
    int graphics_entered{0};       // times the display switched to graphics
    int text_entered{0};           // times it went back to the text screen
    bool showing_graphics{false};  // what the display shows now
    bool break_checking_is_off{false};
    int break_checking_restored{0};
    int presents{0};  // frames presented because they changed
    std::uint64_t presented_generation{0};
    int key_looks{0};            // calls of collect_keys
    int sleeping_looks{0};       // of them, looks that were allowed to sleep until an event
    int first_sleeping_look{0};  // the first such look (counted from 1), 0 while there is none
    std::size_t stdin_read{0};   // bytes taken from stdin_bytes

    // Queues a key to arrive at the next look at the keyboard.
    void type(platform::PcKey key) { script.push_back({key, 0}); }
    // Queues a key that arrives only at the `look`-th look at the keyboard (counted from 1).
    void type_at_look(platform::PcKey key, int look) { script.push_back({key, look}); }

    bool stdin_is_console() override { return stdin_console; }
    bool stdout_is_console() override { return stdout_console; }
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override { stdout_text.push_back(static_cast<char>(byte)); }
    void take_console() override { break_checking_is_off = true; }
    void give_console_back() override {
        break_checking_is_off = false;
        ++break_checking_restored;
    }
    bool can_show_graphics() override { return graphics; }
    platform::TextScreen text_screen_found() override { return text; }
    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void show_text_screen() override;
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, KeyWait wait) override;
    [[noreturn]] void exit_process(int status) override { throw ProgramEnded{status}; }

private:
    int empty_looks_{0};
};

}  // namespace quelfar::host
