// Reading keys from a terminal no further than the key that a look takes.
//
// On the PC, keys typed after the one that ends a wait stay in the keyboard buffer for whatever
// runs next. Here the terminal's input queue plays that part: a look reads one byte at a time,
// only until the decoder has one whole key (a whole key sequence, no more), and what was typed
// after it stays in the queue, where the shell or the next program reads it once the modes are
// put back (without a flush).
//
// A look that may sleep waits in poll() on the terminal and the signal owner's wake descriptor with no
// timeout; only the settle time of an incomplete sequence (a lone ESC) bounds it.
//
// Every byte read passes the reply filter first: the terminal's replies to the questions asked
// at start are taken out whole wherever they come, during the exchange or late, and never reach
// the key decoder; the bytes around them reach it in order. A possible start of a reply that the
// filter holds (a lone ESC, "ESC [ ? 6") waits for its rest like the decoder's pending bytes, for
// longer while an answer is still due, then is settled: a lone ESC becomes Esc, a reply's start
// is dropped.
//
// What the exchange read beyond the replies (keys typed meanwhile) waits in the reader for the
// looks; what no look took is put back in the terminal's input at the end (give_back), so that
// it reaches the shell. Only those bytes: what the terminal holds after them stays where it is,
// never read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/terminal_charset.hpp"
#include "host/common/terminal_keys.hpp"
#include "host/common/terminal_replies.hpp"
#include "host/posix/monotonic_clock.hpp"
#include "platform/keys.hpp"

namespace quelfar::host {

class TerminalKeyReader {
public:
    // What a look found.
    enum class Look {
        key,      // one key, in `key`
        nothing,  // no key yet (a look that may sleep: the poll was interrupted)
        woken,    // the wake descriptor is readable: a signal wants the main path
        gone,     // the terminal has hung up or fails: no key will come
    };

    // How long the bytes of an incomplete key sequence (a lone ESC, say) wait for the rest of it
    // before they are decided as they stand; the wait counts from the latest byte, so a sequence
    // that arrives in pieces is not decided half-way and its tail taken for keys.
    static constexpr int settle_ms = 15;
    // How long the bytes that may begin a reply wait for the rest of it while an answer is still
    // due: a terminal sends a reply in one write, which a slow link may still split.
    static constexpr int reply_rest_ms = 100;
    // The most bytes that one look reads without finding a key: a terminal that sends without
    // end (replies, or bytes that make no key) cannot hold a look for ever.
    static constexpr int look_bytes_at_most = 1024;

    // Takes at most one key from the terminal `tty_fd` (raw modes, VMIN = VTIME = 0). With
    // `may_sleep` it waits until a key is complete, `wake_fd` (-1: none) is readable or the
    // terminal goes; otherwise it takes only what has arrived and returns at once.
    Look look(int tty_fd, int wake_fd, bool may_sleep, platform::PcKey& key);

    // Whether the terminal's modes translate a typed CR to LF (ICRNL): then the Enter key arrives
    // as LF and is taken as CR again (Ctrl-J, which sends LF itself, is then Enter too).
    void set_enter_arrives_as_line_feed(bool on) { enter_arrives_as_line_feed_ = on; }

    // The character set in which the terminal's keys arrive (UTF-8 unless told).
    void set_charset(TerminalCharset charset) { decoder_.set_charset(charset); }

    // Decides at once what is pending (a lone ESC, the start of a reply, a part key sequence) as
    // its settle time would, and takes the first key that it makes, if any.
    bool decide_pending(platform::PcKey& key);

    // The questions `questions`, ending with Primary Device Attributes, have just been sent:
    // their answer is due, counted with every answer due before it, so that a late answer is
    // taken for its own question and not for a later one.
    void expect_answer(std::string_view questions) { filter_.asked(questions); }
    // Whether an answer to the questions asked has not come yet.
    bool answer_due() const { return filter_.answer_due(); }
    // The answers due will not come (they went to whoever had the terminal during a stop).
    void write_off_answers_due() { filter_.write_off_answers_due(); }

    // How the reading of replies ended.
    enum class Replies {
        answered,   // every answer due has come
        timed_out,  // `deadline` passed first
        woken,      // `wake_fd` became readable: a signal wants the main path
        gone,       // the terminal has gone
    };

    // Reads the replies to the questions asked until every answer due has come, `deadline`
    // passes or `wake_fd` (-1: none) is readable. Bytes that are no reply wait for the looks that
    // follow. It reads no byte beyond the answer. `meanwhile`, when given, runs once, the first
    // time nothing is there to read before the answer: work done while the terminal answers
    // instead of after.
    Replies read_replies(int tty_fd, std::chrono::steady_clock::time_point deadline,
                         const std::function<void()>& meanwhile = {}, int wake_fd = -1);

    // Puts what was read and no look took back in the terminal's input queue, in order and
    // without the replies among it (TIOCSTI), where the kernel allows it; what the terminal
    // holds is not touched. The bytes it refused (Linux with dev.tty.legacy_tiocsti = 0, or a
    // process without the capability) are lost; how many.
    std::size_t give_back(int tty_fd);

    // The replies taken out so far.
    const TerminalReplies& replies() const { return filter_.replies(); }

private:
    using Clock = MonotonicClock;

    // The next key that the decoder holds, settling its pending bytes once their time is up.
    bool decoded_key(platform::PcKey& key);
    // Passes one byte read from the terminal through the filter to the bytes waiting.
    void take_byte(char byte);
    // Hands the first byte waiting to the decoder.
    void decode_next_waiting();

    TerminalReplyFilter filter_{terminal_image_id};
    TerminalKeyDecoder decoder_{};
    std::string waiting_;                               // bytes read that are no reply, not yet given to the decoder
    std::optional<Clock::time_point> settle_deadline_;  // when the pending bytes are decided
    bool enter_arrives_as_line_feed_{false};            // the terminal translates CR to LF
};

}  // namespace quelfar::host
