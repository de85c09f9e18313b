// The key buffer, key strings, the comparison of strings and the lesson's key wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lesson/lesson.hpp"
#include "platform/keyboard.hpp"
#include "platform/screen_mode.hpp"
#include "platform/text.hpp"
#include "tests/support/machine_test.hpp"

namespace quelfar::testing {
namespace {

using platform::PcKey;
using platform::String;

// Keys are put into the headless host, fetched as strings through platform::poll_key, and checked
// together with what the fetch leaves behind in the key buffer, the string space and the text
// cursor. KeyboardTest calls poll_key directly on a started machine in mode 12, while the
// KeyBuffer test uses a buffer without a machine. KeyWaitTest runs the whole lesson instead and
// reads the host's counters afterwards: looks for a key, sleeping looks, bytes read and returns to
// text. A run finishes either with an exit status or, when the host's allowance of empty looks is
// used up, with a HeadlessStall exception.
class KeyboardTest : public MachineTest {
protected:
    void SetUp() override {
        start();
        platform::set_screen_mode({12});
    }
    // The bytes of the next key string; the string is released as the key wait would.
    std::string next_key_string() {
        const String s = platform::poll_key();
        // The bytes are copied before the release, because the string's storage must not be read
        // once it has been given back.
        std::string bytes(s.bytes());
        platform::release_string(s);
        return bytes;
    }
};

// Both ends of the range are inclusive, so a single key has first equal to last.
struct ScanRow {
    const char* keys;
    int first;
    int last;
};

// Every row of the PC's table of keys that give the character 0 and their scan code.
constexpr ScanRow extended_rows[] = {
    {"Ctrl-2", 3, 3},
    {"Shift-Tab", 15, 15},
    {"Alt with Q W E R T Y U I O P", 16, 25},
    {"Alt with A S D F G H J K L", 30, 38},
    {"Alt with Z X C V B N M", 44, 50},
    {"F1 to F10", 59, 68},
    {"Home, Up, PgUp", 71, 73},
    {"Left", 75, 75},
    {"Right", 77, 77},
    {"End, Down, PgDn, Ins, Del", 79, 83},
    {"Shift, Ctrl, Alt with F1 to F10", 84, 113},
    {"Ctrl-PrtSc, Ctrl-Left, Ctrl-Right, Ctrl-End, Ctrl-PgDn, Ctrl-Home", 114, 119},
    {"Alt with 1 to 0, minus, equals", 120, 131},
    {"Ctrl-PgUp", 132, 132},
    {"F11, F12 and their Shift, Ctrl, Alt forms", 133, 140},
};

// Scan codes in the gaps between rows count as outside: 28 lies after 16 to 25 and before 30 to
// 38, so it gives false.
bool in_table(int scan) {
    for (const ScanRow& row : extended_rows) {
        if (scan >= row.first && scan <= row.last) return true;
    }
    return false;
}

TEST_F(KeyboardTest, EveryKeyOfTheTableGivesZeroAndItsScanCode) {
    for (const ScanRow& row : extended_rows) {
        for (int scan = row.first; scan <= row.last; ++scan) {
            SCOPED_TRACE(::testing::Message() << row.keys << ": scan " << scan);
            host.type(PcKey::from_scan(static_cast<std::uint8_t>(scan)));
            // The braces build a string of exactly two bytes; a plain literal would end at its
            // leading zero. Scans from 128 up go through the same cast to char as the stored byte,
            // so they compare equal even where char is signed.
            EXPECT_EQ(next_key_string(), std::string({'\0', static_cast<char>(scan)}));
            EXPECT_TRUE(m().keys.empty());
        }
    }
}

// Removal matters as much as the empty result: a key left at the front of the buffer would hide
// those typed after it.
TEST_F(KeyboardTest, KeysWithoutCharacterOutsideTheTableAreRemovedAndGiveNothing) {
    for (int scan = 1; scan <= 255; ++scan) {
        if (in_table(scan)) continue;
        SCOPED_TRACE(::testing::Message() << "scan " << scan);
        host.type(PcKey::from_scan(static_cast<std::uint8_t>(scan)));
        EXPECT_EQ(next_key_string(), "");
        EXPECT_TRUE(m().keys.empty());
    }
}

TEST_F(KeyboardTest, CharacterKeysGiveTheirOneCharacterString) {
    // Control codes such as 3 and 27 must arrive as ordinary characters, and 128 and 255 lie
    // beyond the range of a signed char.
    const int codes[] = {'a', 'Z', '0', 3 /* Ctrl-C */, 27 /* Esc */, 13 /* Enter */, 8 /* Backspace */, 9 /* Tab */, 1,
                         26,  128, 255};
    for (int code : codes) {
        SCOPED_TRACE(code);
        host.type(PcKey::from_character(static_cast<std::uint8_t>(code)));
        EXPECT_EQ(next_key_string(), std::string(1, static_cast<char>(code)));
    }
}

// Discarding a break must not end the look. With a break and 'k' waiting, a single poll has to
// return "k"; with a break alone, the second look finds an empty buffer and gives the empty
// string.
TEST_F(KeyboardTest, CtrlBreakIsRemovedAndTheBufferIsLookedAtAgain) {
    host.type(PcKey::ctrl_break());
    host.type(PcKey::from_character('k'));
    EXPECT_EQ(next_key_string(), "k");
    host.type(PcKey::ctrl_break());
    EXPECT_EQ(next_key_string(), "");
    EXPECT_TRUE(m().keys.empty());
}

// The poll is repeated 500 times so that a leak of even one byte or one temporary per call shows
// up in the counts afterwards.
TEST_F(KeyboardTest, NoKeyGivesTheSharedEmptyStringAndHoldsNoStorage) {
    const std::size_t free_before = m().strings.free_bytes();
    for (int pass = 0; pass < 500; ++pass) {
        ASSERT_TRUE(platform::strings_equal(platform::poll_key(), platform::empty_string));
    }
    EXPECT_EQ(m().strings.free_bytes(), free_before);
    EXPECT_EQ(m().strings.temporaries_in_use(), 0U);
    // The cursor is still at its starting place, so an unsuccessful poll prints nothing.
    EXPECT_EQ(m().text.row, 1);
    EXPECT_EQ(m().text.column, 1);
}

// Length counts as well as content: a lone zero byte differs from the empty string, and the bytes
// after a zero are still compared.
TEST_F(KeyboardTest, StringsEqualComparesBytesAndLengthsAndReleasesTemporaries) {
    struct Case {
        std::string left;
        std::string right;
        bool equal;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", "", true},          {"a", "a", true},      {"a", "", false},   {"", "a", false},
        {"ab", "a", false},      {"a", "ab", false},    {"ab", "ac", false}, {"\x80", "\x7f", false},
        {std::string(1, '\0'), "", false},              {std::string("\0;", 2), std::string("\0;", 2), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.left << "' vs '" << c.right << "'");
        EXPECT_EQ(platform::strings_equal(String::constant(c.left), String::constant(c.right)), c.equal);
    }
    // A temporary on either side is released; a constant is left alone.
    const std::size_t free_before = m().strings.free_bytes();
    EXPECT_FALSE(platform::strings_equal(platform::char_string('x'), platform::empty_string));
    // Two separate temporaries with the same byte are equal by content, and both have to be
    // released by the one call.
    EXPECT_TRUE(platform::strings_equal(platform::char_string('y'), platform::char_string('y')));
    EXPECT_EQ(m().strings.temporaries_in_use(), 0U);
    EXPECT_EQ(m().strings.free_bytes(), free_before);
}

TEST(KeyBuffer, KeepsOrderAndLosesTheKeyBeyondItsRoom) {
    platform::KeyBuffer buffer;
    for (int i = 0; i < static_cast<int>(platform::KeyBuffer::capacity); ++i) {
        ASSERT_TRUE(buffer.push(PcKey::from_character(static_cast<std::uint8_t>('a' + i))));
    }
    // A full buffer refuses the new key and does not overwrite the oldest one; the pops below find
    // the first keys intact and in order.
    EXPECT_FALSE(buffer.push(PcKey::from_character('!')));
    for (int i = 0; i < static_cast<int>(platform::KeyBuffer::capacity); ++i) {
        const auto key = buffer.pop();
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->character, 'a' + i);
    }
    EXPECT_FALSE(buffer.pop().has_value());
}

// --- the lesson's key wait, on the headless host

class KeyWaitTest : public MachineTest {
protected:
    // A stall is not an ending: HeadlessStall passes out through ending_of, and the tests with
    // EXPECT_THROW rely on that.
    std::optional<int> run_lesson() {
        return ending_of([this] { lesson::start_program(host); });
    }
};

TEST_F(KeyWaitTest, AnyKeyThatGivesAStringEndsTheWaitAndTheProgram) {
    const PcKey keys[] = {PcKey::from_character('a'),    PcKey::from_character(3),      PcKey::from_character(27),
                          PcKey::from_scan(59) /* F1 */, PcKey::from_scan(72) /* Up */, PcKey::from_character(128),
                          PcKey::from_character(255)};
    for (const PcKey key : keys) {
        SCOPED_TRACE(::testing::Message() << "character " << int{key.character} << " scan " << int{key.scan});
        // A fresh host sets the counters back, so the expected numbers hold for each key by
        // itself.
        host = host::HeadlessHost{};
        // The key appears only at the fifth look, so four looks must come back empty without
        // ending the wait.
        host.type_at_look(key, 5);
        EXPECT_EQ(run_lesson(), 0);
        EXPECT_EQ(host.key_looks, 5);
        EXPECT_FALSE(host.showing_graphics);
        EXPECT_EQ(host.text_entered, 1);
        EXPECT_TRUE(host.stdout_text.empty());
    }
}

TEST_F(KeyWaitTest, WithNoKeyTheWaitGoesOn) {
    host.empty_looks_allowed = 2000;
    EXPECT_THROW(run_lesson(), host::HeadlessStall);
    // The wait has no limit of its own; the host throws once more than the 2000 permitted looks
    // were fruitless. The program never reached its ending, so the graphics screen is still up.
    EXPECT_GT(host.key_looks, 2000);
    EXPECT_TRUE(host.showing_graphics);
}

TEST_F(KeyWaitTest, CtrlBreakAndAltEnterDoNotEndTheWaitAndAreGoneAfterwards) {
    host.empty_looks_allowed = 100;
    host.type(PcKey::ctrl_break());
    host.type(PcKey::from_scan(28));  // Alt-Enter: no character, not in the table
    EXPECT_THROW(run_lesson(), host::HeadlessStall);
    EXPECT_TRUE(m().keys.empty());
    EXPECT_TRUE(host.showing_graphics);
}

TEST_F(KeyWaitTest, TheFirstOfTwoKeysEndsTheWaitAndTheSecondStays) {
    host.type(PcKey::from_character('1'));
    host.type(PcKey::from_character('2'));
    EXPECT_EQ(run_lesson(), 0);
    // This must be an ASSERT, since the next line dereferences the result of pop, which is empty
    // if no key was left.
    ASSERT_EQ(m().keys.size(), 1U);
    EXPECT_EQ(m().keys.pop()->character, '2');
}

TEST_F(KeyWaitTest, OnlyALookAfterAFruitlessLookWithNothingButComparisonsBetweenMaySleep) {
    // Given the lesson's wait: the first look, right after the last print, must not sleep; every
    // later one, with only strings_equal between, may
    host.type_at_look(PcKey::from_character('a'), 4);
    EXPECT_EQ(run_lesson(), 0);
    EXPECT_EQ(host.key_looks, 4);
    EXPECT_EQ(host.first_sleeping_look, 2);
    // With the key arriving at look 4, look 1 may not sleep and looks 2, 3 and 4 may, which makes
    // three.
    EXPECT_EQ(host.sleeping_looks, 3);
}

TEST_F(KeyboardTest, ALookAfterOtherWorkOrAfterAKeyNeverSleeps) {
    // Given a program that does other work between its looks: no look may sleep
    for (int i = 0; i < 5; ++i) {
        platform::release_string(platform::poll_key());
        // Moving the cursor is the other work here; it cancels the permission to sleep that the
        // fruitless look before it would have given.
        platform::set_text_cursor({1}, {1});
    }
    EXPECT_EQ(host.sleeping_looks, 0);
    // When a look finds a key, the next look does not sleep either; the one after a fruitless one does
    host.type(PcKey::from_character('k'));
    EXPECT_EQ(next_key_string(), "k");
    EXPECT_EQ(next_key_string(), "");
    EXPECT_EQ(host.sleeping_looks, 0);
    // The look before this one was fruitless and only the release of its string came between, so
    // this look may sleep.
    EXPECT_TRUE(platform::strings_equal(platform::poll_key(), platform::empty_string));
    EXPECT_EQ(host.sleeping_looks, 1);
}

TEST_F(KeyboardTest, AKeyStringBeyondTheTemporariesIsErrorSixteenLikeEveryOtherTemporary) {
    std::vector<String> kept;
    // Nothing releases these strings, so all temporaries are taken and the string for 'z' finds no
    // room.
    for (std::size_t i = 0; i < platform::StringSpace::max_temporaries; ++i) kept.push_back(platform::char_string(65));
    host.type(PcKey::from_character('z'));
    EXPECT_EQ(ending_of([] { (void)platform::poll_key(); }), status_after("String formula too complex"));
    EXPECT_NE(host.stdout_text.find("String formula too complex"), std::string::npos) << host.stdout_text;
}

TEST_F(KeyWaitTest, RedirectedInputEndsTheWaitOnItsFirstByteWhateverItIs) {
    // A zero byte must not pass for "no key", nor 0xFF for the end of input, which it resembles as
    // a signed char of -1.
    for (const std::string& input : {std::string("x"), std::string(1, '\0'), std::string("\xff more")}) {
        host = host::HeadlessHost{};
        host.stdin_console = false;
        host.stdin_bytes = input;
        EXPECT_EQ(run_lesson(), 0);
        // Only one byte is taken even from the six-byte input, and the keyboard is not looked at.
        EXPECT_EQ(host.stdin_read, 1U);
        EXPECT_EQ(host.key_looks, 0);
        EXPECT_EQ(host.text_entered, 1);
    }
}

TEST_F(KeyWaitTest, WithRedirectedInputTheFinishedScreenIsShownBeforeTheByteIsRead) {
    // Given input from a pipe that has no byte yet: the host blocks in read_stdin_byte, so
    // whatever it has not been given to show by then stays off the display
    host.stdin_console = false;
    host.stdin_bytes = "x";
    EXPECT_EQ(run_lesson(), 0);
    EXPECT_GE(host.presents, 1);
    // The generations are compared after the program has ended, so the last picture presented must
    // be the final state of the framebuffer.
    EXPECT_EQ(host.presented_generation, m().framebuffer.generation());
}

// The end of input counts as an end of the wait, though no byte was read; otherwise the program
// would wait for input that can never come. The ending still returns to text and restores break
// checking.
TEST_F(KeyWaitTest, EmptyRedirectedInputEndsTheProgramAtOnce) {
    host.stdin_console = false;
    host.stdin_bytes = "";
    EXPECT_EQ(run_lesson(), 0);
    EXPECT_EQ(host.stdin_read, 0U);
    EXPECT_EQ(host.text_entered, 1);
    EXPECT_EQ(host.break_checking_restored, 1);
    EXPECT_TRUE(host.stdout_text.empty());
}

}  // namespace
}  // namespace quelfar::testing
