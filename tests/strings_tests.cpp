// Tests of strings and the string space: char_string, the limit of temporaries, the room of the
// space and releasing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.hpp"
#include "platform/strings.hpp"
#include "tests/support/machine_test.hpp"

namespace quelfar::testing {
namespace {

using platform::char_string;
using platform::release_string;
using platform::String;
using platform::StringSpace;

// Each test makes one-byte temporaries with char_string in the machine's string space and checks
// their bytes, the count in use or the free room. Two limits are tried apart: the number of
// temporaries, filled up to max_temporaries, and the bytes of the space, cut down with reset.
// Where a call must fail, ending_of runs it and its result is compared with status_after for the
// same message, which reported then looks for in the captured standard output.
class StringsTest : public MachineTest {
protected:
    // Whether the error report written to standard output holds `message`.
    bool reported(std::string_view message) { return host.stdout_text.find(message) != std::string::npos; }
};

TEST_F(StringsTest, CharStringMakesAOneByteTemporaryOfEveryCode) {
    for (int code = 0; code <= 255; ++code) {
        const String s = char_string(code);
        ASSERT_EQ(s.length(), 1) << code;
        EXPECT_EQ(s.at(0), code);
        EXPECT_TRUE(s.is_temporary());
        // Released in each round, so that the 256 codes never pile up against the limit of
        // temporaries.
        release_string(s);
    }
    EXPECT_EQ(m().strings.temporaries_in_use(), 0U);
}

TEST_F(StringsTest, CharStringOutsideACodeFailsWithError5) {
    // -1 and 256 lie just outside 0 to 255. Cut to a byte, 256 would become 0 and 65535 would
    // become 255, so a missing range check would let them through as valid codes.
    for (const std::int32_t code : {-1, 256, -32768, 65535}) {
        SCOPED_TRACE(code);
        start();
        // Without this, the report of an earlier code could satisfy the check below.
        host.stdout_text.clear();
        EXPECT_EQ(ending_of([&] { char_string(code); }), status_after("Illegal function call"));
        EXPECT_TRUE(reported("Illegal function call")) << host.stdout_text;
    }
}

TEST_F(StringsTest, The21stTemporaryFailsWithError16) {
    std::vector<String> held;
    // Nothing is released here, so the count stands at the limit when the next one is asked for.
    for (std::size_t i = 0; i < StringSpace::max_temporaries; ++i) held.push_back(char_string('a'));
    EXPECT_EQ(ending_of([] { char_string('b'); }), status_after("String formula too complex"));
    EXPECT_TRUE(reported("String formula too complex")) << host.stdout_text;
}

TEST_F(StringsTest, AReleasedTemporaryMakesRoomForAnother) {
    std::vector<String> held;
    for (std::size_t i = 0; i < StringSpace::max_temporaries; ++i)
        held.push_back(char_string(static_cast<int>('a' + i)));
    release_string(held[7]);

    const String again = char_string('Z');
    EXPECT_EQ(again.bytes(), "Z");
    for (std::size_t i = 0; i < held.size(); ++i) {
        // Number 7, the 'h', was released above, so its old String no longer has a byte to vouch
        // for.
        if (i != 7) {
            EXPECT_EQ(held[i].at(0), 'a' + i) << "temporary " << i << " kept its byte";
        }
    }
    EXPECT_EQ(host.stdout_text, "");
}

TEST_F(StringsTest, NoRoomForTheByteFailsWithError14) {
    // One byte of space: 'x' fills it, so the second call fails for room while the count of
    // temporaries is still at one.
    m().strings.reset(1);
    const String only = char_string('x');
    EXPECT_EQ(ending_of([] { char_string('y'); }), status_after("Out of string space"));
    EXPECT_TRUE(reported("Out of string space")) << host.stdout_text;
    EXPECT_EQ(only.bytes(), "x");
}

TEST_F(StringsTest, AnEmptyStringSpaceHasNoRoomAtAll) {
    m().strings.reset(0);
    EXPECT_EQ(ending_of([] { char_string('y'); }), status_after("Out of string space"));
    EXPECT_TRUE(reported("Out of string space")) << host.stdout_text;
}

TEST_F(StringsTest, FreedRoomBetweenLiveTemporariesIsUsedAgain) {
    m().strings.reset(3);
    const String a = char_string('a');
    const String b = char_string('b');
    const String c = char_string('c');
    release_string(b);

    const String d = char_string('d');  // only the gap left by b has room

    EXPECT_EQ(a.bytes(), "a");
    EXPECT_EQ(c.bytes(), "c");
    EXPECT_EQ(d.bytes(), "d");
    // Three bytes for a, c and d leave none over, so the byte of b was reused.
    EXPECT_EQ(m().strings.free_bytes(), 0U);
}

// A string whose temporary was released already must not release a later temporary that took
// the same descriptor and the same bytes of the space.
TEST_F(StringsTest, ReleasingAStringTwiceLeavesLaterTemporariesAlone) {
    const String first = char_string('a');
    release_string(first);
    const String second = char_string('b');

    release_string(first);

    // Only second is live. Had the repeated release taken effect, the count would be 0.
    EXPECT_EQ(m().strings.temporaries_in_use(), 1U);
    // If second had lost its place, this one could take it over and second would read "c".
    const String third = char_string('c');
    EXPECT_EQ(second.bytes(), "b") << "the live temporary kept its bytes";
    EXPECT_EQ(third.bytes(), "c");
}

TEST_F(StringsTest, ConstantsAndTheEmptyStringAreNeverReleased) {
    const String held = char_string('k');
    const std::size_t free_before = m().strings.free_bytes();

    // The constant has the same text as held, so a release that went by content would free the
    // wrong string.
    release_string(String::constant("k"));
    release_string(platform::empty_string);

    EXPECT_EQ(m().strings.temporaries_in_use(), 1U);
    EXPECT_EQ(m().strings.free_bytes(), free_before);
    EXPECT_EQ(platform::empty_string.length(), 0);
    EXPECT_FALSE(platform::empty_string.is_temporary());
    EXPECT_EQ(held.bytes(), "k");
}

}  // namespace
}  // namespace quelfar::testing
