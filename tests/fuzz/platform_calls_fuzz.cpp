// Drives the platform services with an arbitrary stream of calls and arbitrary arguments on the
// headless host. Every call either does its work or ends the program through the error report
// with one of the numbers the services raise; afterwards every pixel is a colour index 0-15 and
// the text cursor lies within its range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "host/headless/headless_host.hpp"
#include "platform/graph.hpp"
#include "platform/keyboard.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "platform/text.hpp"

namespace {

using namespace quelfar;

// clang-format off
constexpr float edge_singles[16] = {
    std::numeric_limits<float>::quiet_NaN(),   -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::max(),         -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(),  -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min(),         -0.0F,
    32767.5F,                                  -32768.5F,
    1.0e20F,                                   -1.0e20F,
    16777216.0F,                               0.5F,
};
// clang-format on

// Reads the call stream: each value taken from the input, zero once it is used up.
class CallReader {
public:
    CallReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::int16_t int16() { return static_cast<std::int16_t>(byte() | (byte() << 8)); }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    // Any 32 bits as a single; bits whose low byte is 0xF0-0xFF stand for the edge value of
    // their low nibble instead, which random bits would seldom reach.
    float single() {
        const std::uint32_t bits = static_cast<std::uint32_t>(int32());
        if ((bits & 0xF0U) == 0xF0U) return edge_singles[bits & 0x0FU];
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // An optional argument: absent, a small value, or any 32-bit value.
    platform::Arg arg() {
        switch (byte() % 4) {
            case 0: return platform::absent;
            case 1: return static_cast<std::int32_t>(byte());
            case 2: return static_cast<std::int32_t>(byte() % 40);
            default: return int32();
        }
    }
    std::string bytes() {
        const std::size_t n = byte() % 100;
        std::string s;
        for (std::size_t i = 0; i < n && !done(); ++i) s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_{0};
};

// The errors a service raises, with the exit status that follows their report: the error's number.
struct RaisedError {
    std::string_view message;
    int status;
};
constexpr RaisedError raised_errors[] = {
    {"Illegal function call", 5},       {"Overflow", 6}, {"Out of memory", 7}, {"Out of string space", 14},
    {"String formula too complex", 16},
};

// `out` is what the call that ended the program wrote to a redirected standard output, and
// `status` its exit status: nothing and 0 for an orderly end, else exactly one report with a
// message that a service raises, and that error's number. With standard output the console, a
// report on the mode-12 screen is drawn there instead, and only its status shows here.
void check_end(std::string_view out, int status, bool stdout_console) {
    if (out.empty()) {
        const bool raised = std::any_of(std::begin(raised_errors), std::end(raised_errors),
                                        [&](const RaisedError& error) { return error.status == status; });
        if (status != 0 && !(stdout_console && raised)) std::abort();
        return;
    }
    constexpr std::string_view location_and_end = "0000:0000\r\n";
    for (const RaisedError& error : raised_errors) {
        const std::string head = std::string("\r\n") + std::string(error.message) + " in module QUELFAR  at address ";
        if (out.size() == head.size() + location_and_end.size() && out.substr(0, head.size()) == head &&
            out[head.size() + 4] == ':' && out.substr(out.size() - 2) == "\r\n") {
            if (status != error.status) std::abort();
            return;
        }
    }
    std::abort();
}

void check_pixels() {
    for (std::uint8_t p : platform::machine().framebuffer.pixels()) {
        if (p > 15) std::abort();
    }
}

void check_machine() {
    const platform::Machine& m = platform::machine();
    if (m.text.row < 1 || m.text.row > 30 || m.text.column < 1 || m.text.column > 81) std::abort();
    if (m.strings.temporaries_in_use() > platform::StringSpace::max_temporaries) std::abort();
}

// Runs the calls; `before_last_call` is how much standard output held before the call being made.
void run_calls(CallReader& in, host::HeadlessHost& h, std::size_t& before_last_call) {
    // Strings made by char_string and poll_key, waiting to be handed to a consuming call.
    platform::String held[24];
    std::size_t held_count = 0;
    // The bytes of constant strings; two consecutive arguments never share a store.
    std::string constant_bytes[2];
    std::size_t next_store = 0;
    auto string_arg = [&](std::size_t which) -> platform::String {
        if (held_count > 0 && which % 2 == 0) return held[--held_count];
        std::string& store = constant_bytes[next_store++ % 2];
        store = in.bytes();
        return platform::String::constant(store);
    };
    while (!in.done()) {
        before_last_call = h.stdout_text.size();
        switch (in.byte() % 14) {
            case 0: platform::set_screen_mode({in.arg(), in.arg(), in.arg(), in.arg()}); break;
            case 1: platform::set_screen_mode({in.arg()}); break;
            case 2: platform::set_world_window(in.single(), in.single(), in.single(), in.single(), in.int16()); break;
            case 3: platform::set_first_point(in.int16(), in.int16()); break;
            case 4: platform::set_first_point(in.single(), in.single()); break;
            case 5: platform::set_second_point(in.int16(), in.int16()); break;
            case 6: platform::draw_line(in.int16(), in.int16(), static_cast<std::int16_t>(in.byte() % 4)); break;
            case 7: platform::fill_region(in.int16(), in.int16()); break;
            case 8: platform::set_text_cursor(in.arg(), in.arg(), in.arg(), in.arg(), in.arg()); break;
            case 9: platform::print_text(string_arg(in.byte())); break;
            case 10: platform::print_line(string_arg(in.byte())); break;
            case 11: {
                const platform::String s = platform::char_string(in.arg().value_or(65));
                if (held_count < 24) held[held_count++] = s;
                break;
            }
            case 12: {
                const std::uint8_t kind = in.byte();
                h.type(kind % 3 == 0 ? platform::PcKey::from_scan(in.byte())
                                     : platform::PcKey::from_character(in.byte()));
                const platform::String key = platform::poll_key();
                if (held_count < 24) held[held_count++] = key;
                break;
            }
            default: {
                const std::uint8_t which = in.byte();
                (void)platform::strings_equal(string_arg(which), string_arg(which >> 1));
                break;
            }
        }
        check_machine();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CallReader in(data, size);
    host::HeadlessHost h;
    // Either the keyboard is the console and the report goes to a redirected stream, or standard
    // output is the console (the report appears on the mode-12 screen) and keys come from a
    // redirected standard input, so that the report's key prompt never waits.
    h.stdout_console = in.byte() % 2 == 0;
    h.stdin_console = !h.stdout_console;
    if (!h.stdin_console) h.stdin_bytes = std::string(in.byte() % 8, 'k');
    platform::prepare_platform(h);
    if (in.byte() % 4 == 0) platform::machine().strings.reset(in.byte());  // a small string space
    std::size_t before_last_call = 0;
    try {
        run_calls(in, h, before_last_call);
    } catch (const host::ProgramEnded& ended) {
        check_end(std::string_view(h.stdout_text).substr(before_last_call), ended.status, h.stdout_console);
    }
    check_machine();
    check_pixels();
    return 0;
}
