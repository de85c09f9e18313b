#include "host/posix/terminal_reader.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace quelfar::host {

bool TerminalKeyReader::decoded_key(platform::PcKey& key) {
    for (;;) {
        const TerminalKeyDecoder::Pull pull = decoder_.pull(key);
        if (pull == TerminalKeyDecoder::Pull::key) return true;
        if (!waiting_.empty()) {
            // Bytes already read come first: no time is up while they wait.
            settle_deadline_.reset();
            return false;
        }
        // Bytes that the filter holds wait like the decoder's own incomplete sequence.
        if (pull == TerminalKeyDecoder::Pull::none && !filter_.holding()) {
            settle_deadline_.reset();
            return false;
        }
        if (!settle_deadline_) {
            const int wait_ms = filter_.holding() && answer_due() ? reply_rest_ms : settle_ms;
            settle_deadline_ = Clock::now() + std::chrono::milliseconds(wait_ms);
            return false;
        }
        if (Clock::now() < *settle_deadline_) return false;
        decoder_.push(filter_.settle());
        decoder_.settle();
        settle_deadline_.reset();
    }
}

bool TerminalKeyReader::decide_pending(platform::PcKey& key) {
    while (!waiting_.empty()) decode_next_waiting();
    decoder_.push(filter_.settle());
    decoder_.settle();
    settle_deadline_.reset();
    return decoder_.pull(key) == TerminalKeyDecoder::Pull::key;
}

void TerminalKeyReader::take_byte(char byte) {
    waiting_ += filter_.push(std::string_view(&byte, 1));
    settle_deadline_.reset();
}

void TerminalKeyReader::decode_next_waiting() {
    char byte = waiting_.front();
    waiting_.erase(0, 1);
    if (byte == '\n' && enter_arrives_as_line_feed_) byte = '\r';
    decoder_.push(std::string_view(&byte, 1));
    settle_deadline_.reset();
}

TerminalKeyReader::Replies TerminalKeyReader::read_replies(int tty_fd, Clock::time_point deadline,
                                                           const std::function<void()>& meanwhile, int wake_fd) {
    bool meanwhile_due = static_cast<bool>(meanwhile);
    bool readable = true;  // bytes may wait: read before polling
    bool hung_up = false;  // the last poll saw the terminal's end
    while (answer_due()) {
        if (Clock::now() >= deadline) return Replies::timed_out;
        if (readable) {
            // One byte at a time, without a poll between bytes that have arrived (raw modes: a
            // read with nothing waiting gives 0 at once): what is typed after the answer stays in
            // the terminal, whether or not the kernel lets it be given back.
            char byte = 0;
            const ssize_t n = ::read(tty_fd, &byte, 1);
            if (n == 1) {
                take_byte(byte);
                continue;
            }
            if ((n == 0 && hung_up) || (n < 0 && errno != EINTR && errno != EAGAIN)) return Replies::gone;
            readable = false;
        }
        if (meanwhile_due) {
            // Nothing has come yet: the caller's work is done while the terminal answers.
            meanwhile_due = false;
            meanwhile();
            readable = true;
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Replies::timed_out;
        std::array<pollfd, 2> watched{{{tty_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), wake_fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Replies::gone;
        }
        if (ready == 0) continue;
        if (wake_fd >= 0 && (watched[1].revents & POLLIN) != 0) return Replies::woken;
        hung_up = (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        readable = true;
    }
    return Replies::answered;
}

std::size_t TerminalKeyReader::give_back(int tty_fd) {
    std::string unread = waiting_ + filter_.settle();
    waiting_.clear();
    std::size_t given = 0;
    for (; given < unread.size(); ++given) {
        if (::ioctl(tty_fd, TIOCSTI, &unread[given]) != 0) break;
    }
    return unread.size() - given;
}

TerminalKeyReader::Look TerminalKeyReader::look(int tty_fd, int wake_fd, bool may_sleep, platform::PcKey& key) {
    for (int read_bytes = 0;;) {
        if (decoded_key(key)) return Look::key;
        if (!waiting_.empty()) {
            decode_next_waiting();
            continue;
        }

        int timeout_ms = 0;
        if (may_sleep) {
            timeout_ms = -1;
            if (settle_deadline_) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*settle_deadline_ - Clock::now()).count();
                timeout_ms = static_cast<int>(std::max<decltype(left)>(0, left));
            }
        }
        if (read_bytes >= look_bytes_at_most) return Look::nothing;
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
                take_byte(byte);
                ++read_bytes;
                continue;
            }
            const bool hung_up = (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if ((n == 0 && hung_up) || (n < 0 && errno != EINTR && errno != EAGAIN)) return Look::gone;
        }
        if (wake_fd >= 0 && (watched[1].revents & POLLIN) != 0) return Look::woken;
        if (ready == 0 && settle_deadline_ && Clock::now() >= *settle_deadline_) continue;  // decided next round
        return Look::nothing;
    }
}

}  // namespace quelfar::host
