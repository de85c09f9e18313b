// Drives the terminal's reply filter with arbitrary bytes split into arbitrary pieces. The input:
// a piece length (1 + the first byte % 64; with bit 7 set, the filters are told that the
// questions were asked first, so that their echoes may be taken out), then the bytes from the
// terminal.
//
// Checked on every run:
//   - how the bytes are split between pushes does not change what comes out: the bytes passed
//     on (and then given back by settle) and the replies recorded equal those of a second filter
//     that got every byte in one push;
//   - nothing is made up: the bytes passed on, in order, are a subsequence of the input;
//   - after settle nothing is held;
//   - bytes without ESC, 0x9B or 0x9F (which may open a reply) pass through unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/terminal/terminal_query.hpp"

namespace {

using quelfar::host::TerminalReplies;
using quelfar::host::TerminalReplyFilter;

[[noreturn]] void fault(const char* what) {
    (void)std::fprintf(stderr, "terminal_query_fuzz: %s\n", what);
    std::abort();
}

bool same_replies(const TerminalReplies& a, const TerminalReplies& b) {
    return a.kitty == b.kitty && a.window_px == b.window_px && a.sixel_limit_px == b.sixel_limit_px &&
           a.attributes_answers == b.attributes_answers && a.attributes == b.attributes &&
           a.keyboard_flags == b.keyboard_flags && a.cursor_hidden == b.cursor_hidden;
}

bool is_subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const bool asked = (data[0] & 0x80) != 0;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    TerminalReplyFilter pieces(7);
    if (asked) pieces.asked(quelfar::host::terminal_questions(7, true));
    std::string passed;
    for (std::size_t at = 0; at < stream.size(); at += piece) passed += pieces.push(stream.substr(at, piece));
    passed += pieces.settle();
    if (pieces.holding()) fault("bytes held after settle");

    TerminalReplyFilter whole(7);
    if (asked) whole.asked(quelfar::host::terminal_questions(7, true));
    const std::string passed_whole = whole.push(stream) + whole.settle();
    if (passed != passed_whole) fault("the split changed the bytes passed on");
    if (!same_replies(pieces.replies(), whole.replies())) fault("the split changed the replies");
    if (pieces.answer_due() != whole.answer_due()) fault("the split changed the answer due");

    if (!is_subsequence(passed, stream)) fault("bytes passed on that did not come in");
    if (passed.size() > stream.size()) fault("more bytes out than in");
    if (stream.find_first_of("\x1b\x9b\x9f") == std::string_view::npos && passed != stream)
        fault("bytes without ESC, 0x9B or 0x9F changed");
    return 0;
}
