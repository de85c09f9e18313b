// Tests of the terminal key reader on a real pseudo-terminal pair, without a program: a look takes
// one whole key and leaves every byte typed after it in the terminal's queue; it sleeps until a
// key, a wake byte or the terminal's end; a lone ESC is decided after its settle time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "host/posix/terminal_modes.hpp"
#include "host/posix/terminal_reader.hpp"
#include "platform/keys.hpp"

namespace quelfar::testing {
namespace {

using host::TerminalKeyReader;
using platform::PcKey;
using Look = TerminalKeyReader::Look;
using Replies = TerminalKeyReader::Replies;

// The questions as the host ends them: Primary Device Attributes, whose answer is then due.
constexpr std::string_view attributes_question = "\x1b[c";

PcKey ch(int code) { return PcKey::from_character(static_cast<std::uint8_t>(code)); }
PcKey scan(int code) { return PcKey::from_scan(static_cast<std::uint8_t>(code)); }

// A pseudo-terminal in the run's raw modes: the test types on the master side, the reader reads
// the slave side.
class RawTerminal {
public:
    RawTerminal() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        termios found{};
        ::tcgetattr(slave_, &found);
        translates_enter_ = (found.c_iflag & ICRNL) != 0;
        const termios raw = host::raw_modes(found);
        ::tcsetattr(slave_, TCSANOW, &raw);
    }
    ~RawTerminal() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool ok() const { return slave_ >= 0; }
    int fd() const { return slave_; }
    bool translates_enter() const { return translates_enter_; }

    // Types `bytes` and waits until they have all reached the reading side (the kernel hands
    // them on later than the write returns); a failure of the test when they do not within 10 s.
    void type(std::string_view bytes) {
        const std::size_t before = waiting();
        [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waiting() < before + bytes.size() && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
        EXPECT_GE(waiting(), before + bytes.size()) << "typed bytes did not reach the reading side";
    }
    // The bytes typed and not yet read.
    std::size_t waiting() const {
        int count = 0;
        ::ioctl(slave_, FIONREAD, &count);
        return static_cast<std::size_t>(count);
    }
    void hang_up() {
        ::close(master_);
        master_ = -1;
    }

private:
    int master_{-1};
    int slave_{-1};
    bool translates_enter_{false};
};

TEST(TerminalReader, ALookTakesOneWholeKeyAndLeavesWhatFollowsInTheTerminal) {
    using namespace std::literals;
    struct Case {
        const char* what;
        std::string_view typed;
        PcKey key;
        std::size_t left;  // bytes still in the terminal after the look
    };
    const Case cases[] = {
        {"a letter", "ab\r"sv, ch('a'), 2},
        {"a key sequence", "\x1b[Ab\r"sv, scan(72), 2},
        {"a sequence with modifiers", "\x1b[1;5Cb"sv, scan(116), 1},
        {"an SS3 function key", "\x1bOPxy"sv, scan(59), 2},
        {"Alt with a letter", "\x1bxy"sv, scan(45), 1},
        {"a character of two bytes", "\xc3\xa9z"sv, ch(130), 1},
        {"a character outside code page 437", "\xe2\x82\xacz"sv, ch('?'), 1},
        {"a report that names no key, then a key", "\x1b[Ia\x1b[B"sv, ch('a'), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Given the bytes typed at once
        RawTerminal terminal;
        ASSERT_TRUE(terminal.ok());
        terminal.type(c.typed);
        // When one look is taken that may not sleep
        TerminalKeyReader reader;
        PcKey key{};
        ASSERT_EQ(reader.look(terminal.fd(), -1, false, key), Look::key);
        // Then it has the first key, and the rest waits in the terminal
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(terminal.waiting(), c.left);
    }
}

TEST(TerminalReader, EnterTranslatedByTheTerminalIsEnterAgainAndAltEnterStaysAltEnter) {
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    ASSERT_TRUE(terminal.translates_enter()) << "a new pseudo-terminal translates CR to LF";
    TerminalKeyReader reader;
    reader.set_enter_arrives_as_line_feed(true);
    PcKey key{};
    terminal.type("\r\x1b\r");
    ASSERT_EQ(reader.look(terminal.fd(), -1, false, key), Look::key);
    EXPECT_EQ(key, ch(13));
    ASSERT_EQ(reader.look(terminal.fd(), -1, false, key), Look::key);
    EXPECT_EQ(key, scan(28));  // Alt-Enter
}

TEST(TerminalReader, ALookThatMayNotSleepReturnsAtOnceWithNothing) {
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    TerminalKeyReader reader;
    PcKey key{};
    EXPECT_EQ(reader.look(terminal.fd(), -1, false, key), Look::nothing);
    // An ESC alone is not decided yet, and nothing after it has been read
    terminal.type("\x1b");
    EXPECT_EQ(reader.look(terminal.fd(), -1, false, key), Look::nothing);
    EXPECT_EQ(terminal.waiting(), 0u);
}

TEST(TerminalReader, ALookThatMaySleepEndsWithALoneEscAfterItsSettleTime) {
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    TerminalKeyReader reader;
    PcKey key{};
    terminal.type("\x1b");
    ASSERT_EQ(reader.look(terminal.fd(), -1, true, key), Look::key);
    EXPECT_EQ(key, ch(27));
}

TEST(TerminalReader, ALookThatMaySleepEndsWhenWokenOrWhenTheTerminalHangsUp) {
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    std::array<int, 2> wake{-1, -1};
    ASSERT_EQ(::pipe(wake.data()), 0);
    TerminalKeyReader reader;
    PcKey key{};
    // A wake byte (a signal for the main path) ends the sleep without a key
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    EXPECT_EQ(reader.look(terminal.fd(), wake[0], true, key), Look::woken);
    char drained = 0;
    ASSERT_EQ(::read(wake[0], &drained, 1), 1);
    // The terminal's end ends it too: no key will come
    terminal.hang_up();
    EXPECT_EQ(reader.look(terminal.fd(), wake[0], true, key), Look::gone);
    ::close(wake[0]);
    ::close(wake[1]);
}

// The replies' exchange: what is read, and what is left in the terminal for the looks and the
// shell.
TEST(TerminalReader, TheRepliesAreReadNoFurtherThanTheAnswerAndKeysBeforeItWaitForTheLooks) {
    using namespace std::literals;
    struct Case {
        const char* what;
        std::string_view typed;
        std::string_view keys;  // the keys the looks then take, as characters
        std::size_t left;       // bytes still in the terminal after the exchange
    };
    const Case cases[] = {
        {"the answer alone", "\x1b[?62;22c"sv, ""sv, 0},
        {"keys, the answer, keys", "ab\x1b[?62;22ccd"sv, "ab"sv, 2},
        {"a reply, a key, the answer, a key sequence", "\x1b[?2;0;640;480Sq\x1b[?62;4c\x1b[A"sv, "q"sv, 3},
        {"the answer, then a reply's start", "\x1b[?62c\x1b[?6"sv, ""sv, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Given the answer and the keys typed around it, at once
        RawTerminal terminal;
        ASSERT_TRUE(terminal.ok());
        terminal.type(c.typed);
        // When the replies are read
        TerminalKeyReader reader;
        reader.expect_answer(attributes_question);
        ASSERT_EQ(reader.read_replies(terminal.fd(), std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                  Replies::answered);
        // Then the answer has come, and what follows it is still in the terminal
        EXPECT_FALSE(reader.answer_due());
        EXPECT_EQ(terminal.waiting(), c.left);
        // And the keys before it come first, in order
        for (const char k : c.keys) {
            PcKey key{};
            ASSERT_EQ(reader.look(terminal.fd(), -1, false, key), Look::key);
            EXPECT_EQ(key, ch(static_cast<unsigned char>(k)));
        }
    }
}

TEST(TerminalReader, TheWorkForTheWaitRunsOnceWhenTheAnswerHasNotComeAndTheAnswerIsReadAfterIt) {
    struct Case {
        const char* what;
        bool typed_before;       // the answer is there before the exchange
        bool typed_by_the_work;  // the answer comes while the work runs
        int runs;                // how often the work ran
        bool answered;           // the answer was read
    };
    const Case cases[] = {
        {"the answer there at once", true, false, 0, true},
        {"the answer while the work runs", false, true, 1, true},
        {"no answer before the deadline", false, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTerminal terminal;
        ASSERT_TRUE(terminal.ok());
        if (c.typed_before) terminal.type("\x1b[?62;22c");
        TerminalKeyReader reader;
        reader.expect_answer(attributes_question);
        int runs = 0;
        const auto work = [&] {
            ++runs;
            if (c.typed_by_the_work) terminal.type("\x1b[?62;22c");
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.answered ? 1000 : 30);
        ASSERT_EQ(reader.read_replies(terminal.fd(), deadline, work),
                  c.answered ? Replies::answered : Replies::timed_out);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(reader.answer_due(), !c.answered);
    }
}

TEST(TerminalReader, TheGiveBackPutsBackWhatTheExchangeReadAndLeavesTheRestUnread) {
    // Given keys read during the exchange ("ab" before the answer), one of them taken by a look,
    // and more typed after the answer
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    terminal.type("ab\x1b[?62;22ccd");
    TerminalKeyReader reader;
    reader.expect_answer(attributes_question);
    ASSERT_EQ(reader.read_replies(terminal.fd(), std::chrono::steady_clock::now() + std::chrono::seconds(1)),
              Replies::answered);
    PcKey key{};
    ASSERT_EQ(reader.look(terminal.fd(), -1, false, key), Look::key);
    EXPECT_EQ(key, ch('a'));
    // When what no look took is given back
    EXPECT_EQ(reader.give_back(terminal.fd()), 0u);
    // Then "b" is back in the terminal's input, after what it still held, which was not read
    std::string left(terminal.waiting(), '\0');
    ASSERT_EQ(::read(terminal.fd(), left.data(), left.size()), static_cast<ssize_t>(left.size()));
    EXPECT_EQ(left, "cdb");
    // And with nothing read, nothing is read to be given back
    terminal.type("xyz");
    TerminalKeyReader idle;
    EXPECT_EQ(idle.give_back(terminal.fd()), 0u);
    EXPECT_EQ(terminal.waiting(), 3u);
}

TEST(TerminalReader, TheRepliesExchangeEndsWhenWokenAndALookReadsABoundedAmount) {
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    std::array<int, 2> wake{-1, -1};
    ASSERT_EQ(::pipe(wake.data()), 0);
    // A wake byte (a signal for the main path) ends the wait for the answer before its deadline
    TerminalKeyReader reader;
    reader.expect_answer(attributes_question);
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.read_replies(terminal.fd(), started + std::chrono::seconds(30), {}, wake[0]), Replies::woken);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(reader.answer_due());
    // A terminal that sends replies without end does not hold a look: it returns with nothing
    // after a bounded number of bytes, the rest still in the terminal (twice the bound, within
    // the line discipline's 4095 bytes)
    std::string replies;
    while (replies.size() < 2 * TerminalKeyReader::look_bytes_at_most) replies += "\x1b[?1u";
    terminal.type(replies);
    PcKey key{};
    EXPECT_EQ(reader.look(terminal.fd(), -1, true, key), Look::nothing);
    EXPECT_GE(terminal.waiting(), replies.size() - TerminalKeyReader::look_bytes_at_most);
    ::close(wake[0]);
    ::close(wake[1]);
}

TEST(TerminalReader, TheRepliesExchangeEndsWhenTheTerminalHangsUp) {
    RawTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    TerminalKeyReader reader;
    reader.expect_answer(attributes_question);
    terminal.hang_up();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.read_replies(terminal.fd(), started + std::chrono::seconds(5)), Replies::gone);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace quelfar::testing
