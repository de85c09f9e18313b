// What the terminal host asks at start and how it reads the replies: the reply filter takes
// the replies out wherever the reads split them and hands every other byte on to the key
// decoder in order; the choice of drawing follows from the replies and the window's size.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/common/terminal_keys.hpp"
#include "host/terminal/terminal_query.hpp"
#include "tests/support/pty_session.hpp"

namespace quelfar::testing {
namespace {

using host::choose_drawing;
using host::Drawing;
using host::DrawingWay;
using host::KittyReply;
using host::PixelSize;
using host::TerminalFrame;
using host::TerminalReplies;
using host::TerminalReplyFilter;
using host::TerminalSize;

constexpr std::uint32_t image_id = 31;

// What xterm -ti vt340 answers, and a kitty-like terminal (with the keyboard protocol, no
// flags pushed yet), in the order of the questions.
const std::string xterm_replies = "\x1b[?2;0;660;520S\x1b[?63;1;2;4;6;9;15;16;22;28c";
const std::string kitty_replies = "\x1b_Gi=31;OK\x1b\\\x1b[4;960;1280t\x1b[?0u\x1b[?62;22c";

// The bytes of `stream` pushed in the pieces that `cuts` (ascending positions) make, and what
// came out of the filter, settled at the end.
std::string push_in_pieces(TerminalReplyFilter& filter, const std::string& stream,
                           const std::vector<std::size_t>& cuts) {
    std::string passed;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        passed += filter.push(std::string_view(stream).substr(at, cut - at));
        at = cut;
    }
    passed += filter.push(std::string_view(stream).substr(at));
    return passed;
}

// The keys that a key decoder makes of `bytes`, settled at the end.
std::vector<std::uint16_t> keys_of(const std::string& bytes) {
    host::TerminalKeyDecoder decoder;
    decoder.push(bytes);
    std::vector<std::uint16_t> keys;
    for (int settled = 0; settled < 2; ++settled) {
        platform::PcKey key{};
        for (;;) {
            const host::TerminalKeyDecoder::Pull pull = decoder.pull(key);
            if (pull != host::TerminalKeyDecoder::Pull::key) break;
            keys.push_back(static_cast<std::uint16_t>(key.character << 8 | key.scan));
        }
        decoder.settle();
    }
    return keys;
}

// --- the questions

TEST(TerminalQuestions, DeviceAttributesAreAskedLastAndThePixelSizeOnlyWhenUnknown) {
    const std::string with_size = host::terminal_questions(image_id, true);
    const std::string without_size = host::terminal_questions(image_id, false);
    EXPECT_EQ(with_size.rfind("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", 0), 0U);
    EXPECT_NE(with_size.find("\x1b[14t"), std::string::npos);
    EXPECT_EQ(without_size.find("\x1b[14t"), std::string::npos);
    for (const std::string& q : {with_size, without_size}) {
        EXPECT_EQ(q.substr(q.size() - 3), "\x1b[c");
        // The keyboard protocol's flags are asked before the device attributes, which end the
        // exchange
        const std::size_t keyboard = q.find("\x1b[?u");
        ASSERT_NE(keyboard, std::string::npos);
        EXPECT_LT(keyboard, q.size() - 3);
    }
}

TEST(TerminalQuestions, LibvtermAnswersThemWithDeviceAttributesOnly) {
    // Given a terminal emulator without graphics, asked the questions
    TerminalScreen terminal(80, 30);
    terminal.feed(host::terminal_questions(image_id, true));
    const std::string replies = terminal.take_replies();
    // When its replies pass the filter
    TerminalReplyFilter filter(image_id);
    const std::string passed = filter.push(replies) + filter.settle();
    // Then nothing is left for the keys, the exchange ended, and the screen is drawn in cells
    EXPECT_EQ(passed, "");
    EXPECT_EQ(filter.replies().attributes_answers, 1);
    EXPECT_FALSE(filter.replies().sixel());
    EXPECT_EQ(filter.replies().kitty, KittyReply::none);
    EXPECT_EQ(choose_drawing(filter.replies(), TerminalSize{80, 30}, PixelSize{1280, 960}), Drawing{});
    // And what it showed of the questions it does not know (libvterm prints the text of the
    // kitty query) is gone with the first frame, which clears the screen
    TerminalFrame shown;
    terminal.feed(host::render_frame(platform::Framebuffer{}, TerminalSize{80, 30}, shown));
    for (int row = 0; row < 30; ++row) EXPECT_EQ(terminal.row_text(row), "") << "row " << row;
}

// --- the filter

TEST(TerminalReplyFilter, RepliesSplitAtEveryPositionAreTakenWholeAndTheKeysAmidThemKeptInOrder) {
    // Given keys typed before, between and after the replies: a letter, an arrow, Alt-x, a
    // UTF-8 letter, Enter
    const std::string keys_before = "a\x1b[A";
    const std::string keys_between = "\x1bx\xc3\xa9";
    const std::string keys_after = "\r";
    struct Case {
        const char* terminal;
        std::string first_replies, last_replies;
    };
    const Case cases[] = {
        {"xterm", xterm_replies.substr(0, xterm_replies.find('S') + 1),
         xterm_replies.substr(xterm_replies.find('S') + 1)},
        {"kitty", kitty_replies.substr(0, kitty_replies.find("\x1b\\") + 2),
         kitty_replies.substr(kitty_replies.find("\x1b\\") + 2)},
    };
    for (const Case& c : cases) {
        std::string stream = keys_before;
        stream.append(c.first_replies).append(keys_between).append(c.last_replies).append(keys_after);
        std::string keys = keys_before;
        keys.append(keys_between).append(keys_after);
        // When the bytes arrive in two reads split at any position, or in three at any two
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            for (std::size_t second = cut; second <= stream.size(); second += (cut % 7 == 0 ? 1 : stream.size())) {
                TerminalReplyFilter filter(image_id);
                const std::string passed = push_in_pieces(filter, stream, {cut, second});
                // Then exactly the keys come out, in order, without waiting for a settle
                ASSERT_EQ(passed, keys) << c.terminal << " cut at " << cut << " and " << second;
                EXPECT_FALSE(filter.holding());
                EXPECT_EQ(filter.replies().attributes_answers, 1);
            }
        }
        // And the key decoder makes of them the keys that were typed, and nothing of the replies
        TerminalReplyFilter filter(image_id);
        EXPECT_EQ(keys_of(filter.push(stream)), keys_of(keys)) << c.terminal;
        EXPECT_EQ(keys_of(keys).size(), 5U);
    }
}

TEST(TerminalReplyFilter, TheRepliesSayWhatTheTerminalCanShow) {
    TerminalReplyFilter xterm(image_id);
    ASSERT_EQ(xterm.push(xterm_replies), "");
    EXPECT_TRUE(xterm.replies().sixel());
    EXPECT_EQ(xterm.replies().attributes, (std::vector<int>{63, 1, 2, 4, 6, 9, 15, 16, 22, 28}));
    EXPECT_EQ(xterm.replies().sixel_limit_px, (PixelSize{660, 520}));
    EXPECT_EQ(xterm.replies().kitty, KittyReply::none);
    EXPECT_FALSE(xterm.replies().keyboard_flags);

    TerminalReplyFilter kitty(image_id);
    ASSERT_EQ(kitty.push(kitty_replies), "");
    EXPECT_EQ(kitty.replies().kitty, KittyReply::ok);
    EXPECT_EQ(kitty.replies().window_px, (PixelSize{1280, 960}));
    EXPECT_FALSE(kitty.replies().sixel());
    EXPECT_EQ(kitty.replies().keyboard_flags, 0);

    // A refusal, and a reply about another program's image: both consumed, only ours recorded
    TerminalReplyFilter refusing(image_id);
    ASSERT_EQ(refusing.push("\x1b_Gi=9;OK\x1b\\"), "");
    EXPECT_EQ(refusing.replies().kitty, KittyReply::none);
    ASSERT_EQ(refusing.push("\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\"), "");
    EXPECT_EQ(refusing.replies().kitty, KittyReply::error);
    // A failed sixel geometry read leaves the limit unknown
    ASSERT_EQ(refusing.push("\x1b[?2;3;0S"), "");
    EXPECT_FALSE(refusing.replies().sixel_limit_px);
}

TEST(TerminalReplyFilter, PrefixesOfRepliesAreHeldUntilDecidedAndSettleGivesBackWhatMayBeAKey) {
    struct Case {
        const char* typed;
        std::string bytes;
        std::string passed_at_once;  // before any settle
        std::string given_back;      // by the settle
    };
    const Case cases[] = {
        {"a lone Esc", "\x1b", "", "\x1b"},
        {"Alt-[", "\x1b[", "", "\x1b["},
        {"Alt-_", "\x1b_", "", "\x1b_"},
        {"the start of a kitty reply", "\x1b_G", "", ""},
        {"the start of a private reply", "\x1b[?62;", "", ""},
        {"the start of the window's size", "\x1b[4;480", "", ""},
        {"the start of an 8-bit reply", "\x9b?6", "", ""},
        {"a lone 8-bit CSI", "\x9b", "", ""},
        {"Esc Esc", "\x1b\x1b", "\x1b", "\x1b"},
        {"Alt-_ then x", "\x1b_x", "\x1b_x", ""},
        {"End (CSI 4 ~)", "\x1b[4~", "\x1b[4~", ""},
        {"Ctrl-End (CSI 4 ; 5 ~)", "\x1b[4;5~", "\x1b[4;5~", ""},
        {"Ctrl-Up", "\x1b[1;5A", "\x1b[1;5A", ""},
        {"F5 with Shift", "\x1b[15;2~", "\x1b[15;2~", ""},
        {"a kitty string cut by another sequence", "\x1b_Gi=31\x1b[A", "\x1b_Gi=31\x1b[A", ""},
        {"U+00DB in UTF-8, whose second byte is 0x9B", "\xc3\x9b", "\xc3\x9b", ""},
    };
    for (const Case& c : cases) {
        TerminalReplyFilter filter(image_id);
        // When the bytes come
        const std::string passed = filter.push(c.bytes);
        // Then what cannot be a reply is passed at once, and the rest held
        EXPECT_EQ(passed, c.passed_at_once) << c.typed;
        EXPECT_EQ(filter.holding(), passed.size() < c.bytes.size()) << c.typed;
        // And the host's settle gives back what may still be a key, and drops a reply's start
        EXPECT_EQ(filter.settle(), c.given_back) << c.typed;
        EXPECT_FALSE(filter.holding()) << c.typed;
        EXPECT_EQ(filter.replies().attributes_answers, 0) << c.typed;
    }
}

TEST(TerminalReplyFilter, UnmistakableRepliesAreConsumedMalformed8BitOrEchoedAndOnlySoundOnesRecorded) {
    const std::string ok = "Gi=" + std::to_string(image_id) + ";OK";
    struct Case {
        const char* reply;
        std::string bytes;
        int answers;           // device attributes answers counted
        bool sixel;            // what the attributes say
        KittyReply kitty;      // what the kitty reply says
        bool window_px_known;  // the window's size recorded
        std::optional<int> keyboard_flags{};
    };
    const Case cases[] = {
        {"a negative window size", "\x1b[4;-480;-640t", 0, false, KittyReply::none, false},
        {"a window size with a colon", "\x1b[4;480:1;640t", 0, false, KittyReply::none, false},
        {"8-bit device attributes", "\x9b?62;4c", 1, true, KittyReply::none, false},
        {"malformed device attributes", "\x1b[?62;-4c", 1, false, KittyReply::none, false},
        {"the keyboard protocol's flags", "\x1b[?1u", 0, false, KittyReply::none, false, 1},
        {"8-bit keyboard flags", "\x9b?31u", 0, false, KittyReply::none, false, 31},
        {"keyboard flags, two numbers", "\x1b[?1;2u", 0, false, KittyReply::none, false},
        {"keyboard flags, negative", "\x1b[?-1u", 0, false, KittyReply::none, false},
        {"the keyboard question echoed back", "\x1b[?u", 0, false, KittyReply::none, false},
        {"a private reply of another final", "\x1b[?1z", 0, false, KittyReply::none, false},
        {"an 8-bit kitty reply, 8-bit ST", "\x9f" + ok + "\x9c", 0, false, KittyReply::ok, false},
        {"an 8-bit kitty reply, 7-bit ST", "\x9f" + ok + "\x1b\\", 0, false, KittyReply::ok, false},
        {"the questions echoed back", host::terminal_questions(image_id, true), 0, false, KittyReply::none, false},
        {"a VT132: class 4, no sixel", "\x1b[?4;6c", 1, false, KittyReply::none, false},
        {"8-bit window size",
         "\x9b"
         "4;480;640t",
         0, false, KittyReply::none, true},
    };
    for (const Case& c : cases) {
        // Given the reply between two keys, whole and one byte at a time, after the questions
        for (const bool bytewise : {false, true}) {
            TerminalReplyFilter filter(image_id);
            filter.asked(host::terminal_questions(image_id, true));
            const std::string stream = "x" + c.bytes + "y";
            std::string passed;
            if (bytewise) {
                for (const char byte : stream) passed += filter.push(std::string(1, byte));
            } else {
                passed = filter.push(stream);
            }
            // Then only the keys pass, nothing is held, and only what is sound is recorded
            EXPECT_EQ(passed, "xy") << c.reply;
            EXPECT_FALSE(filter.holding()) << c.reply;
            EXPECT_EQ(filter.replies().attributes_answers, c.answers) << c.reply;
            EXPECT_EQ(filter.replies().sixel(), c.sixel) << c.reply;
            EXPECT_EQ(filter.replies().kitty, c.kitty) << c.reply;
            EXPECT_EQ(filter.replies().window_px.has_value(), c.window_px_known) << c.reply;
            EXPECT_EQ(filter.replies().keyboard_flags, c.keyboard_flags) << c.reply;
        }
    }
}

TEST(TerminalReplyFilter, LateRepliesAreStillConsumed) {
    // Given a filter that saw only keys before the host stopped waiting for replies
    TerminalReplyFilter filter(image_id);
    ASSERT_EQ(filter.push("q"), "q");
    // When the replies come afterwards, between keys and one byte at a time
    std::string passed;
    for (const char byte : "x" + xterm_replies + "y") passed += filter.push(std::string(1, byte));
    // Then they are still taken out
    EXPECT_EQ(passed, "xy");
    EXPECT_TRUE(filter.replies().sixel());
    ASSERT_EQ(filter.push("x\x1b[?1uy"), "xy");
    EXPECT_EQ(filter.replies().keyboard_flags, 1);
    // And a second answer, to questions asked again, is counted
    ASSERT_EQ(filter.push("\x1b[?63;4c"), "");
    EXPECT_EQ(filter.replies().attributes_answers, 2);
}

TEST(TerminalReplyFilter, EachAnswerIsCountedForItsOwnQuestion) {
    // Given the questions asked at start and twice more after resizes, none answered yet
    TerminalReplyFilter filter(image_id);
    filter.asked(host::terminal_questions(image_id, true));
    filter.asked("\x1b[?2;1;0S\x1b[14t\x1b[c");
    filter.asked("\x1b[?2;1;0S\x1b[14t\x1b[c");
    // Then an answer is due until the third answer has come, however late each comes
    for (int answered = 1; answered <= 3; ++answered) {
        EXPECT_TRUE(filter.answer_due()) << "after " << answered - 1 << " answers";
        ASSERT_EQ(filter.push("\x1b[?2;0;1280;1000S\x1b[4;1000;1280t\x1b[?62;4;22c"), "");
    }
    EXPECT_FALSE(filter.answer_due());
    EXPECT_EQ(filter.replies().attributes_answers, 3);
    // And an answer that was written off (it went to another reader) is due no more
    filter.asked("\x1b[c");
    EXPECT_TRUE(filter.answer_due());
    filter.write_off_answers_due();
    EXPECT_FALSE(filter.answer_due());
}

TEST(TerminalReplyFilter, CsiCIsAnEchoOnlyOnALineThatEchoedTheKittyQueryAndOncePerQuestion) {
    const std::string questions = host::terminal_questions(image_id, true);
    const std::string kitty_echo = questions.substr(0, questions.find("\x1b\\") + 2);
    struct Case {
        const char* line;
        bool asked;
        std::string before;  // what came back before the keys
        std::string keys;    // then typed
        std::string passed;  // what the key decoder gets
    };
    const Case cases[] = {
        {"no question asked: rxvt's Shift-Right", false, "", "\x1b[c", "\x1b[c"},
        {"asked, no echo seen: Shift-Right", true, "", "\x1b[c", "\x1b[c"},
        {"asked, answered, no echo: Shift-Right", true, "\x1b[?62;22c", "\x1b[cx", "\x1b[cx"},
        {"asked, the window size question as typed", true, "", "\x1b[14t", "\x1b[14t"},
        {"a line that echoes all the questions", true, questions, "x", "x"},
        {"an echoing line: the echo once, then Shift-Right", true, questions + "\x1b[?62;22c", "\x1b[c", "\x1b[c"},
        {"a kitty command that is no query echoes nothing", true, "\x1b_Gi=31,a=T;AAAA\x1b\\", "\x1b[c", "\x1b[c"},
        {"an echoing line, the echo of the attributes question after the kitty one", true, kitty_echo + "\x1b[c", "y",
         "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const bool bytewise : {false, true}) {
            TerminalReplyFilter filter(image_id);
            if (c.asked) filter.asked(questions);
            std::string passed;
            const std::string stream = c.before + c.keys;
            if (bytewise) {
                for (const char byte : stream) passed += filter.push(std::string(1, byte));
            } else {
                passed = filter.push(stream);
            }
            passed += filter.settle();
            EXPECT_EQ(passed, c.passed) << (bytewise ? "one byte at a time" : "at once");
        }
    }
}

TEST(TerminalReplyFilter, TheCursorsModeIsRecordedWhereTheTerminalKnowsIt) {
    struct Case {
        std::string reply;
        std::optional<bool> hidden;
    };
    const Case cases[] = {
        {"\x1b[?25;1$y", false},        {"\x1b[?25;2$y", true},         {"\x1b[?25;0$y", std::nullopt},
        {"\x1b[?25;4$y", std::nullopt}, {"\x1b[?12;2$y", std::nullopt}, {"\x9b?25;2$y", true},
        {"\x1b[?25$y", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(1));
        TerminalReplyFilter filter(image_id);
        EXPECT_EQ(filter.push("x" + c.reply + "y"), "xy");
        EXPECT_EQ(filter.replies().cursor_hidden, c.hidden);
    }
    // And it is asked before the device attributes, which end the exchange
    const std::string questions = host::terminal_questions(image_id, false);
    EXPECT_LT(questions.find("\x1b[?25$p"), questions.find("\x1b[c"));
}

TEST(TerminalReplyFilter, ATerminalThatAnswersNothingLeavesEveryByteToTheKeys) {
    // Given every byte value typed, none of it a reply
    std::string typed;
    for (int byte = 0; byte < 256; ++byte) typed.push_back(static_cast<char>(byte));
    TerminalReplyFilter filter(image_id);
    // Then it all comes out unchanged, and nothing was learnt of the terminal
    EXPECT_EQ(filter.push(typed) + filter.settle(), typed);
    EXPECT_EQ(filter.replies().attributes_answers, 0);
    EXPECT_EQ(choose_drawing(filter.replies(), TerminalSize{80, 30}, PixelSize{1920, 1080}), Drawing{});
}

TEST(TerminalReplyFilter, AnOverlongStringIsNoReplyAndIsPassedOn) {
    TerminalReplyFilter filter(image_id);
    const std::string overlong = "\x1b_G" + std::string(600, 'A');
    EXPECT_EQ(filter.push(overlong), overlong);
    EXPECT_FALSE(filter.holding());
}

// --- the choice

TEST(ChooseDrawing, KittyBeforeSixelBeforeCellsAtTheLargestWholeScaleThatFits) {
    TerminalReplies xterm;
    xterm.attributes_answers = 1;
    xterm.attributes = {63, 1, 2, 4, 6, 9};
    TerminalReplies xterm_limited = xterm;
    xterm_limited.sixel_limit_px = PixelSize{800, 480};
    TerminalReplies kitty;
    kitty.kitty = KittyReply::ok;
    kitty.attributes_answers = 1;
    kitty.attributes = {62, 4};
    TerminalReplies refused = kitty;
    refused.kitty = KittyReply::error;
    TerminalReplies kitty_sized = kitty;
    kitty_sized.window_px = PixelSize{1300, 980};
    TerminalReplies plain;
    plain.attributes_answers = 1;
    plain.attributes = {62, 22};

    struct Case {
        const char* terminal;
        const TerminalReplies& replies;
        TerminalSize cells;
        PixelSize window_px;
        Drawing expected;
    };
    const Case cases[] = {
        {"kitty, room for 2", kitty, {160, 60}, {1280, 960}, {DrawingWay::kitty, 2}},
        {"kitty, just short of 2", kitty, {160, 60}, {1279, 960}, {DrawingWay::kitty, 1}},
        {"kitty, exactly 640 x 480", kitty, {80, 24}, {640, 480}, {DrawingWay::kitty, 1}},
        {"kitty, too small", kitty, {80, 24}, {639, 480}, {}},
        {"kitty, size from its reply", kitty_sized, {160, 60}, {0, 0}, {DrawingWay::kitty, 2}},
        {"kitty refused: sixel", refused, {160, 60}, {1280, 960}, {DrawingWay::sixel, 1}},
        {"xterm, a row to spare", xterm, {110, 40}, {660, 520}, {DrawingWay::sixel, 1}},
        {"xterm, no row to spare", xterm, {110, 37}, {660, 481}, {}},
        {"xterm, room for 3", xterm, {330, 120}, {1980, 1560}, {DrawingWay::sixel, 3}},
        {"xterm, large window, its sixel limit", xterm_limited, {330, 120}, {1980, 1560}, {DrawingWay::sixel, 1}},
        {"sixel, no pixel size known", xterm, {110, 40}, {0, 0}, {}},
        {"no graphics", plain, {160, 60}, {1920, 1080}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_drawing(c.replies, c.cells, c.window_px), c.expected) << c.terminal;
}

TEST(ChooseDrawing, AnySizeReportedGivesABoundedScaleWithoutOverflow) {
    // Sizes as a hostile or broken terminal reports them: the scale stays within what the
    // encoders make, and (under the sanitizers) no arithmetic on them overflows.
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    TerminalReplies kitty;
    kitty.kitty = KittyReply::ok;
    TerminalReplies kitty_huge = kitty;
    kitty_huge.window_px = PixelSize{most, most};
    TerminalReplies kitty_negative = kitty;
    kitty_negative.window_px = PixelSize{-640, -480};
    TerminalReplies sixel;
    sixel.attributes = {62, 4};
    TerminalReplies sixel_huge_limit = sixel;
    sixel_huge_limit.sixel_limit_px = PixelSize{most, most};
    TerminalReplies sixel_negative_limit = sixel;
    sixel_negative_limit.sixel_limit_px = PixelSize{least, least};

    struct Case {
        const char* terminal;
        const TerminalReplies& replies;
        TerminalSize cells;
        PixelSize window_px;
        Drawing expected;
    };
    const Case cases[] = {
        {"kitty, a pty of 65535 x 65535 px",
         kitty,
         {80, 24},
         {65535, 65535},
         {DrawingWay::kitty, host::largest_image_scale}},
        {"kitty, 100000 x 100000 px",
         kitty,
         {80, 24},
         {100000, 100000},
         {DrawingWay::kitty, host::largest_image_scale}},
        {"kitty, the largest int from its reply",
         kitty_huge,
         {80, 24},
         {0, 0},
         {DrawingWay::kitty, host::largest_image_scale}},
        {"kitty, a negative size from its reply", kitty_negative, {80, 24}, {0, 0}, {}},
        {"kitty, one scale short of the cap", kitty, {80, 24}, {640 * 4 - 1, 1920}, {DrawingWay::kitty, 3}},
        {"sixel, the largest int, rows too",
         sixel,
         {most, most},
         {most, most},
         {DrawingWay::sixel, host::largest_image_scale}},
        {"sixel, the largest int, one row", sixel, {80, 1}, {most, most}, {}},
        {"sixel, negative rows", sixel, {80, least}, {1280, 1000}, {DrawingWay::sixel, 2}},
        {"sixel, a limit of the largest int",
         sixel_huge_limit,
         {80, 24},
         {most, most},
         {DrawingWay::sixel, host::largest_image_scale}},
        {"sixel, a negative limit", sixel_negative_limit, {80, 24}, {1280, 1000}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_drawing(c.replies, c.cells, c.window_px), c.expected) << c.terminal;
}

}  // namespace
}  // namespace quelfar::testing
