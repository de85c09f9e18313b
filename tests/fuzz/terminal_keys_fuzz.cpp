// Drives the terminal key decoder with arbitrary bytes in arbitrary pieces, settled at arbitrary
// points. The input is a list of chunks: a control byte, then (control & 31) bytes from the
// terminal; bit 5 of the control byte settles the decoder after the chunk.
//
// Checked on every run:
//   - every pull either gives a key or says none / incomplete, and asking again without new bytes
//     gives the same answer (no key appears from nothing);
//   - no more keys come out than bytes went in: each key decides at least one byte;
//   - after a settle, the keys decided come out and then none: nothing stays pending;
//   - how the bytes are split between pushes does not change the keys: the keys of each settled
//     stretch equal those of a second decoder that got the stretch in one push;
//   - every key has a key string of the keyboard's forms: a character 1-255 alone, or the
//     character 0 with a scan code, which gives 0 and the code when the code is in the extended
//     key table and nothing otherwise; or Ctrl-Break (0 and 0), which a terminal with the
//     progressive keyboard protocol reports for Ctrl with Pause.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/terminal_keys.hpp"
#include "platform/keyboard.hpp"

namespace {

using quelfar::host::TerminalKeyDecoder;
using quelfar::platform::PcKey;
using Pull = TerminalKeyDecoder::Pull;

[[noreturn]] void fault(const char* what) {
    (void)std::fprintf(stderr, "terminal_keys_fuzz: %s\n", what);
    std::abort();
}

// The key string that poll_key makes of `key`, as the keyboard's rules give it.
std::string key_string(PcKey key) {
    if (key.character != 0) return std::string(1, static_cast<char>(key.character));
    if (quelfar::platform::is_extended_key(key.scan)) return std::string{'\0', static_cast<char>(key.scan)};
    return {};
}

void check_key(PcKey key) {
    if (key.is_ctrl_break()) return;
    if (key.character != 0 && key.scan != 0) fault("a character key with a scan code");
    const std::string s = key_string(key);
    const bool character_form = s.size() == 1 && s[0] != '\0';
    const bool extended_form = s.size() == 2 && s[0] == '\0' && s[1] != '\0';
    const bool discarded = s.empty() && key.character == 0 && !quelfar::platform::is_extended_key(key.scan);
    if (!character_form && !extended_form && !discarded) fault("a key string of no form of the key table");
}

// Pulls until the decoder has no key; returns the last answer.
Pull pull_all(TerminalKeyDecoder& decoder, std::vector<PcKey>& keys, std::size_t limit) {
    for (;;) {
        PcKey key{};
        const Pull pull = decoder.pull(key);
        if (pull != Pull::key) {
            PcKey again{};
            if (decoder.pull(again) != pull) fault("a second pull without new bytes answers differently");
            return pull;
        }
        check_key(key);
        keys.push_back(key);
        if (keys.size() > limit) fault("more keys than bytes pushed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    TerminalKeyDecoder split;  // gets each chunk as its own push, pulled after every push
    TerminalKeyDecoder whole;  // gets each settled stretch in one push
    std::string stretch;       // the bytes since the last settle
    std::vector<PcKey> split_keys;
    std::size_t split_key_mark = 0;  // split_keys before the current stretch
    std::size_t pushed = 0;

    const auto settle_both = [&] {
        split.settle();
        if (pull_all(split, split_keys, pushed) != Pull::none) fault("bytes still pending after settle");

        std::vector<PcKey> whole_keys;
        whole.push(stretch);
        pull_all(whole, whole_keys, stretch.size());
        whole.settle();
        if (pull_all(whole, whole_keys, stretch.size()) != Pull::none) fault("bytes still pending after settle");

        const std::vector<PcKey> split_stretch(split_keys.begin() + static_cast<std::ptrdiff_t>(split_key_mark),
                                               split_keys.end());
        if (split_stretch != whole_keys) fault("the keys depend on how the bytes were split");
        split_key_mark = split_keys.size();
        stretch.clear();
    };

    std::size_t pos = 0;
    while (pos < input.size()) {
        const auto control = static_cast<std::uint8_t>(input[pos++]);
        const std::string_view chunk = input.substr(pos, control & 31U);
        pos += chunk.size();
        split.push(chunk);
        stretch.append(chunk);
        pushed += chunk.size();
        pull_all(split, split_keys, pushed);
        if (control & 32U) settle_both();
    }
    settle_both();
    return 0;
}
