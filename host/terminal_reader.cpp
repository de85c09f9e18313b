/*
 * Takes one key at a time from the terminal, reading single bytes into the decoder until they make
 * a key. Keys the decoder can already give are handed out before the descriptor is polled. An
 * unfinished sequence sets a deadline that both methods share: a sleeping poll lasts no longer
 * than that, and once it passes the pending bytes are decided as they stand.
 */
#include "host/terminal_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace quelfar::host {

bool TerminalKeyReader::decoded_key(platform::PcKey& key) {
    for (;;) {
        switch (decoder_.pull(key)) {
            case TerminalKeyDecoder::Pull::key: return true;
            case TerminalKeyDecoder::Pull::none: settle_deadline_.reset(); return false;
            case TerminalKeyDecoder::Pull::incomplete:
                // Set once per wait, so repeated looks without new bytes do not push the deadline
                // back.
                if (!settle_deadline_) {
                    settle_deadline_ = Clock::now() + std::chrono::milliseconds(settle_ms);
                    return false;
                }
                if (Clock::now() < *settle_deadline_) return false;
                decoder_.settle();
                settle_deadline_.reset();
                continue;
        }
    }
}

TerminalKeyReader::Look TerminalKeyReader::look(int tty_fd, int wake_fd, bool may_sleep, platform::PcKey& key) {
    for (;;) {
        if (decoded_key(key)) return Look::key;

        int timeout_ms = 0;
        if (may_sleep) {
            timeout_ms = -1;
            if (settle_deadline_) {
                // Rounded up: 0.4 ms left sleeps 1 ms, where a timeout of 0 could return nothing
                // just before the deadline.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*settle_deadline_ - Clock::now()).count();
                timeout_ms = static_cast<int>(std::max<decltype(left)>(0, left));
            }
        }
        std::array<pollfd, 2> watched{{{tty_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), wake_fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;  // a handler ran: its wake byte is seen next round
            return Look::gone;
        }
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // One byte: the terminal keeps everything after the key that this look takes.
            char byte = 0;
            const ssize_t n = ::read(tty_fd, &byte, 1);
            if (n == 1) {
                if (byte == '\n' && enter_arrives_as_line_feed_) byte = '\r';
                decoder_.push(std::string_view(&byte, 1));
                settle_deadline_.reset();
                continue;
            }
            // Reading 0 bytes means gone only together with a hang-up; with VMIN 0 it can just
            // mean no input.
            const bool hung_up = (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if ((n == 0 && hung_up) || (n < 0 && errno != EINTR && errno != EAGAIN)) return Look::gone;
        }
        // The wake byte stays unread here, so until it is drained, looks that find no input return
        // woken at once.
        if (wake_fd >= 0 && (watched[1].revents & POLLIN) != 0) return Look::woken;
        if (ready == 0 && settle_deadline_ && Clock::now() >= *settle_deadline_) continue;  // decided next round
        return Look::nothing;
    }
}

}  // namespace quelfar::host
